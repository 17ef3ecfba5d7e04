// The snapshot's three records as text: what is written, byte for byte where it matters, and
// the reader's exact texts for what other installations might send.
#include <gtest/gtest.h>

#include <string>

#include "service/sync/snapshot.hpp"
#include "utils/aes_utils.hpp"
#include "utils/base64.hpp"

namespace {

using service::sync::SyncData;
using service::sync::SyncEncryptionData;
using service::sync::TemData;

namespace models = entity::entities;

service::sync::Snapshot one_group_snapshot(std::string group_name) {
  service::sync::Snapshot snapshot;
  models::group::Model group;
  group.id = "g1";
  group.name = std::move(group_name);
  group.type = 1;
  group.created_at = utils::DateTime::from_unix_seconds(1'700'000'000);
  snapshot.plain.group.push_back(group);
  snapshot.plain.deletion_log.emplace();
  return snapshot;
}

TEST(SnapshotFormat, EnvelopeCarriesThePlainPartAsTextAndTheKeysInOrder) {
  auto envelope = service::sync::seal(one_group_snapshot("生产 \"db\""), "key", "2025-06-02 09:30:00");
  const std::string text = service::sync::envelope_text(envelope);
  const std::string plain = R"({\"config\":null,\"group\":[{\"id\":\"g1\",\"name\":\"生产 \\\"db\\\"\",\"type\":1,)"
                            R"(\"created_at\":\"2023-11-14T22:13:20Z\",\"updated_at\":null}],\"deletion_log\":[]})";
  const std::string expected_prefix = R"({"baseData":")" + plain + R"(","ciphertext":")";
  ASSERT_EQ(text.substr(0, expected_prefix.size()), expected_prefix);
  const std::string expected_suffix = R"(","temVersion":"V1","osType":"windows","version":"2025-06-02 09:30:00"})";
  ASSERT_EQ(text.substr(text.size() - expected_suffix.size()), expected_suffix);

  // The private part opens under the key to exactly what was written, all twelve lists present.
  auto secret = service::sync::open_secret("key", *envelope.ciphertext);
  ASSERT_TRUE(secret) << secret.error().message;
  EXPECT_EQ(*secret, SyncEncryptionData{});
  auto again = service::sync::read_envelope(text);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, envelope);
}

TEST(SnapshotFormat, CiphertextLengthIsIvPlusPaddedBlocks) {
  // The empty private part's text: n bytes give 16 + 16 * (n / 16 + 1) decoded bytes.
  const std::string secret_text = utils::json::to_text(SyncEncryptionData{});
  auto envelope = service::sync::seal({}, "key", "v");
  auto decoded = utils::base64_decode_strict(*envelope.ciphertext);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 16 + 16 * (secret_text.size() / 16 + 1));
  // 32 bytes of text, a multiple of the block: a whole padding block more.
  auto exact = utils::base64_decode_strict(utils::aes_encrypt("key", std::string(32, 'x')));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 64u);
}

struct ReadCase {
  const char* name;
  std::string text;
  std::string message;
};

TEST(SnapshotFormat, EnvelopeReaderTexts) {
  const std::string tail = R"("temVersion":"V1","osType":"windows","version":"v"})";
  const ReadCase cases[] = {
      {"not json", "hello", "expected value at line 1 column 1"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{" + tail, "expected value at line 1 column 1"},
      {"trailing text", "{" + tail + " x", "trailing characters at line 1 column 54"},
      {"snake case keys", R"({"base_data":null,"tem_version":"V1","os_type":"windows","version":"v"})",
       "missing field `temVersion` at line 1 column 71"},
      {"another version", R"({"temVersion":"V2","osType":"windows","version":"v"})",
       "unknown variant `V2`, expected `V1` at line 1 column 18"},
      {"a key twice", R"({"osType":"a","osType":"b","temVersion":"V1","version":"v"})",
       "duplicate field `osType` at line 1 column 22"},
      {"cut short", R"({"temVersion":"V1","osType":"win)", "EOF while parsing a string at line 1 column 32"},
  };
  for (const auto& c : cases) {
    auto read = service::sync::read_envelope(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, c.message) << c.name;
  }
  // A trailing line break and unknown keys are fine; baseData null and ciphertext missing are absent.
  auto read = service::sync::read_envelope(R"({"baseData":null,"extra":{"a":[1]},)" + tail + "\n");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->base_data);
  EXPECT_FALSE(read->ciphertext);
}

TEST(SnapshotFormat, PlainAndPrivatePartTexts) {
  auto null_group = service::sync::read_plain(R"({"config":null,"group":null})");
  ASSERT_FALSE(null_group);
  EXPECT_EQ(null_group.error().message, "invalid type: null, expected a sequence at line 1 column 27");

  const std::string lists = R"("login_credential":[],"ssh_session":[],"shortcut":[],"file_favorites":[])";
  auto missing = utils::json::from_text<SyncEncryptionData>("{" + lists + R"(,"session":[],"env_var":[]})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `shortcut_group` at line 1 column 100");
  // Of two missing lists the earlier member is named.
  auto both = utils::json::from_text<SyncEncryptionData>("{" + lists + R"(,"shortcut_group":[]})");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().substr(0, 23), "missing field `session`");

  // Optional lists: missing and null are absent, [] is an empty list.
  const std::string required = lists + R"(,"session":[],"env_var":[],"shortcut_group":[])";
  auto absent = utils::json::from_text<SyncEncryptionData>("{" + required + "}");
  auto null = utils::json::from_text<SyncEncryptionData>("{" + required + R"(,"telnet_session":null})");
  auto empty = utils::json::from_text<SyncEncryptionData>("{" + required + R"(,"telnet_session":[]})");
  ASSERT_TRUE(absent && null && empty);
  EXPECT_FALSE(absent->telnet_session);
  EXPECT_FALSE(null->telnet_session);
  ASSERT_TRUE(empty->telnet_session);
  EXPECT_TRUE(empty->telnet_session->empty());
}

TEST(SnapshotFormat, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  // An unknown key's value is skipped, but its depth still counts.
  auto nested = [](int levels) {
    return R"({"group":[],"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(service::sync::read_plain(nested(127)));
  auto deep = service::sync::read_plain(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message.substr(0, 25), "recursion limit exceeded ");
}

TEST(SnapshotFormat, AnyFailureToOpenThePrivatePartIsOneText) {
  auto envelope = service::sync::seal({}, "right", "v");
  for (const std::string& ciphertext : {*envelope.ciphertext, std::string("not base64!"), std::string("AAAA"),
                                        utils::aes_encrypt("wrong", "{}"), utils::aes_encrypt("wrong", "\xff\xfe")}) {
    auto opened = service::sync::open_secret("wrong", ciphertext);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "请检查密钥或者同步数据格式是否有误");
  }
}

}  // namespace
