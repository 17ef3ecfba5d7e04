// The JSON form of every record that has one: golden text both ways, the minimal record, the array
// forms, missing and repeated keys, and key spelling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity/entities/base_setup.hpp"
#include "entity/entities/config.hpp"
#include "entity/entities/deletion_log.hpp"
#include "entity/entities/docker_session.hpp"
#include "entity/entities/env_var.hpp"
#include "entity/entities/file_favorites.hpp"
#include "entity/entities/group.hpp"
#include "entity/entities/local_shell_session.hpp"
#include "entity/entities/login_credentials.hpp"
#include "entity/entities/port_forwarding.hpp"
#include "entity/entities/rdp_session.hpp"
#include "entity/entities/session.hpp"
#include "entity/entities/shortcut_cmd.hpp"
#include "entity/entities/shortcut_cmd_group.hpp"
#include "entity/entities/ssh_session.hpp"
#include "entity/entities/telnet_session.hpp"
#include "fixture.hpp"

namespace {

namespace e = entity::entities;
using nlohmann::ordered_json;
using utils::DateTime;

const DateTime kCreated(1742198709, 123'456'789);  // 2025-03-17T08:05:09.123456789Z
const DateTime kUpdated(1742256000, 500'000'000);  // 2025-03-18T00:00:00.500Z
// The two fractions fix how many digits are written: 123456789 ns needs all nine, while 500000000
// ns comes out as .500. The samples below append this string during static initialization, so it
// has to be defined above them.
const std::string kTimes = R"("created_at":"2025-03-17T08:05:09.123456789Z","updated_at":"2025-03-18T00:00:00.500Z")";
const std::string kCreatedOnly = R"("created_at":"2025-03-17T08:05:09.123456789Z")";

// Per record: a full record and its golden text, and a minimal text (required keys only) with its
// record.
template <class M>
struct Sample;

template <>
struct Sample<e::session::Model> {
  static e::session::Model full() {
    return {"s1", "g1", "web \"prod\"/1\t\x01中", 6, "linux", -3, false, kCreated, kUpdated};
  }
  static inline const std::string golden = R"({"id":"s1","group_id":"g1","session_name":"web \"prod\"/1\t\u0001中",)"
                                           R"("type":6,"icon":"linux","order":-3,"temp":false,)" +
                                           kTimes + "}";
  // group_id, icon, order, temp and updated_at are left out and must read as absent values, not as
  // empty text, 0 or false.
  static inline const std::string minimal = R"({"id":"s1","session_name":"x","type":0,)" + kCreatedOnly + "}";
  static e::session::Model minimal_record() {
    return {"s1", std::nullopt, "x", 0, std::nullopt, std::nullopt, std::nullopt, kCreated, std::nullopt};
  }
};

template <>
struct Sample<e::group::Model> {
  static e::group::Model full() { return {"1", "默认", 3, kCreated, kUpdated}; }
  static inline const std::string golden = R"({"id":"1","name":"默认","type":3,)" + kTimes + "}";
  // An empty name is a value and satisfies the required key, unlike a missing one. The type is the
  // lowest signed 16-bit number, so a narrower or unsigned field could not carry it.
  static inline const std::string minimal = R"({"id":"1","name":"","type":-32768,)" + kCreatedOnly + "}";
  static e::group::Model minimal_record() { return {"1", "", -32768, kCreated, std::nullopt}; }
};

template <>
struct Sample<e::ssh_session::Model> {
  // The 31 values are positional, and neighbours of the same type can be swapped without a compile
  // error; the golden text then shows the mix-up. 4294967295 needs an unsigned 32-bit field and -1
  // a signed one. In forwards the member b comes before a, so a JSON type that sorts its members
  // would not reproduce the text.
  static e::ssh_session::Model full() {
    return {"i",
            "s",
            3,
            "j",
            "xterm-256color",
            "10.0.0.1",
            2222,
            "root",
            "enc-pwd",
            "proxy",
            -1,
            "socks",
            4294967295u,
            "pu",
            "enc-ppwd",
            3,
            ordered_json::parse(R"([{"type":"L","b":1,"a":2}])"),
            true,
            false,
            60u,
            5,
            5000u,
            "/bin/zsh",
            "enc-key",
            true,
            "cred",
            false,
            true,
            false,
            kCreated,
            kUpdated};
  }
  static inline const std::string golden =
      R"({"id":"i","sessionId":"s","proxyType":3,"jumpHostId":"j","ttyType":"xterm-256color","ip":"10.0.0.1",)"
      R"("port":2222,"username":"root","pwd":"enc-pwd","httpProxyHost":"proxy","httpProxyPort":-1,)"
      R"("socketProxyHost":"socks","socketProxyPort":4294967295,"proxyUsername":"pu","proxyPwd":"enc-ppwd",)"
      R"("authType":3,"forwards":[{"type":"L","b":1,"a":2}],"x11":true,"agentForward":false,)"
      R"("inactivityTimeout":60,"keepaliveMax":5,"keepaliveInterval":5000,"loginShell":"/bin/zsh",)"
      R"("privateKey":"enc-key","interactive":true,"loginCredentialsId":"cred","reuseSession":false,)"
      R"("monitorEnabled":true,"initShellEnabled":false,)" +
      kTimes + "}";
  static inline const std::string minimal =
      R"({"id":"i","sessionId":"s","proxyType":0,"ip":"h","port":22,"authType":0,"x11":false,"agentForward":true,)" +
      kCreatedOnly + "}";
  static e::ssh_session::Model minimal_record() {
    // Starts from a default record, so the proxy type, the authentication type and x11 are left to
    // the model's initial values, which have to equal the 0, 0 and false in the text above.
    e::ssh_session::Model m;
    m.id = "i", m.session_id = "s", m.ip = "h", m.port = 22, m.agent_forward = true, m.created_at = kCreated;
    return m;
  }
};

template <>
struct Sample<e::port_forwarding::Model> {
  static e::port_forwarding::Model full() {
    return {"p", "s", 1, 1, "127.0.0.1", 8080, "db.local", 5432, "tunnel", kCreated, kUpdated};
  }
  static inline const std::string golden =
      R"({"id":"p","sessionId":"s","forwardType":1,"status":1,"host":"127.0.0.1","port":8080,)"
      R"("targetHost":"db.local","targetPort":5432,"description":"tunnel",)" +
      kTimes + "}";
  static inline const std::string minimal =
      R"({"id":"p","sessionId":"s","forwardType":3,"status":1,"host":"127.0.0.1","port":1080,)" + kCreatedOnly + "}";
  static e::port_forwarding::Model minimal_record() {
    return {"p", "s", 3, 1, "127.0.0.1", 1080, std::nullopt, std::nullopt, std::nullopt, kCreated, std::nullopt};
  }
};

template <>
struct Sample<e::telnet_session::Model> {
  static e::telnet_session::Model full() {
    // The jump host comes last before the times here, whereas the SSH record has it fourth. Values
    // follow the declaration order, so a block copied from one sample to the other does not fit.
    return {"t", "s", "h", 23, 1, "proxy", 3128, "socks", 1080u, "pu", "enc", "j", kCreated, kUpdated};
  }
  static inline const std::string golden =
      R"({"id":"t","sessionId":"s","ip":"h","port":23,"proxyType":1,"httpProxyHost":"proxy","httpProxyPort":3128,)"
      R"("socketProxyHost":"socks","socketProxyPort":1080,"proxyUsername":"pu","proxyPwd":"enc","jumpHostId":"j",)" +
      kTimes + "}";
  static inline const std::string minimal =
      R"({"id":"t","sessionId":"s","ip":"h","port":23,"proxyType":0,)" + kCreatedOnly + "}";
  static e::telnet_session::Model minimal_record() {
    return {"t",          "s",          "h",          23,           0,        std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, kCreated, std::nullopt};
  }
};

template <>
struct Sample<e::docker_session::Model> {
  static e::docker_session::Model full() {
    // Port 40000 is above 32767 and would not fit a signed 16-bit field, while the HTTP proxy port
    // has to accept -1.
    return {"d", "s", "h", 40000, 2, "proxy", -1, "socks", 1080u, "j", kCreated, kUpdated};
  }
  static inline const std::string golden =
      R"({"id":"d","sessionId":"s","ip":"h","port":40000,"proxyType":2,"httpProxyHost":"proxy","httpProxyPort":-1,)"
      R"("socketProxyHost":"socks","socketProxyPort":1080,"jumpHostId":"j",)" +
      kTimes + "}";
  static inline const std::string minimal =
      R"({"id":"d","sessionId":"s","ip":"h","port":2375,"proxyType":0,)" + kCreatedOnly + "}";
  static e::docker_session::Model minimal_record() {
    return {"d",          "s",          "h",          2375,         0,        std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, kCreated, std::nullopt};
  }
};

template <>
struct Sample<e::rdp_session::Model> {
  static e::rdp_session::Model full() {
    // Fullscreen, drives, COM ports and printers alternate between false and true, so a swap of
    // two neighbours among these four changes the golden text.
    return {"r",   "s",  "h",  3389, "admin", "enc", 1920,  1080,     false,   true,
            false, true, true, 1,    1,       -1,    false, kCreated, kUpdated};
  }
  static inline const std::string golden =
      R"({"id":"r","sessionId":"s","ip":"h","port":3389,"username":"admin","password":"enc","width":1920,)"
      R"("height":1080,"fullscreen":false,"shareDrives":true,"shareComPorts":false,"sharePrinters":true,)"
      R"("shareClipboard":true,"audioOutputMode":1,"microphoneMode":1,"keyboardHookMode":-1,"autoReconnect":false,)" +
      kTimes + "}";
  // The share flags and the modes are spelled out even in the shortest record. User name,
  // password, width, height and updated_at are the ones that may be left out.
  static inline const std::string minimal =
      R"({"id":"r","sessionId":"s","ip":"h","port":0,"fullscreen":true,"shareDrives":false,"shareComPorts":false,)"
      R"("sharePrinters":false,"shareClipboard":true,"audioOutputMode":0,"microphoneMode":0,"keyboardHookMode":2,)"
      R"("autoReconnect":true,)" +
      kCreatedOnly + "}";
  static e::rdp_session::Model minimal_record() {
    return {"r",  "s", "h", 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, false, false, false,
            true, 0,   0,   2, true,         kCreated,     std::nullopt};
  }
};

template <>
struct Sample<e::local_shell_session::Model> {
  // env lists B before A, and that order must survive in both directions. The working directory
  // has one backslash in memory and two in the JSON text.
  static e::local_shell_session::Model full() {
    return {"l",
            "s",
            "pwsh",
            ordered_json::parse(R"(["-NoLogo","x"])"),
            ordered_json::parse(R"({"B":"2","A":"1"})"),
            "C:\\Users",
            true,
            kCreated,
            kUpdated};
  }
  static inline const std::string golden =
      R"({"id":"l","sessionId":"s","command":"pwsh","args":["-NoLogo","x"],"env":{"B":"2","A":"1"},)"
      R"("cwd":"C:\\Users","runAsAdmin":true,)" +
      kTimes + "}";
  static inline const std::string minimal =
      R"({"id":"l","sessionId":"s","command":"","cwd":"","runAsAdmin":false,)" + kCreatedOnly + "}";
  static e::local_shell_session::Model minimal_record() {
    return {"l", "s", "", std::nullopt, std::nullopt, "", false, kCreated, std::nullopt};
  }
};

template <>
struct Sample<e::config::Model> {
  static e::config::Model full() {
    // Nested JSON is kept as it is: the empty array in highlight stays [] and does not become
    // null, and the nulls inside sync_settings stay as members and are not dropped.
    return {"c",
            ordered_json::parse(R"({"frontend":"xterm-webgl","fontSize":14})"),
            ordered_json::parse(R"({"copy":["Ctrl-Shift-C"],"close-tab":[]})"),
            ordered_json::parse(R"({"language":"zh-CN","enableAutoUpdate":true,"enableAnalysis":true})"),
            ordered_json::array(),
            "1",
            ordered_json::parse(R"({"smartBox":true})"),
            ordered_json::parse(R"({"syncType":null,"autoSyncEnabled":null})"),
            kCreated,
            kUpdated};
  }
  static inline const std::string golden =
      R"({"id":"c","terminal":{"frontend":"xterm-webgl","fontSize":14},"hotkeys":{"copy":["Ctrl-Shift-C"],"close-tab":[]},)"
      R"("app":{"language":"zh-CN","enableAutoUpdate":true,"enableAnalysis":true},"highlight":[],"env_id":"1",)"
      R"("command_prompt":{"smartBox":true},"sync_settings":{"syncType":null,"autoSyncEnabled":null},)" +
      kTimes + "}";
  // The three required JSON columns are not limited to objects: here they hold a number, a string
  // and a boolean.
  static inline const std::string minimal = R"({"id":"c","terminal":1,"hotkeys":"x","app":false,)" + kCreatedOnly + "}";
  static e::config::Model minimal_record() {
    return {"c", 1, "x", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, kCreated, std::nullopt};
  }
};

template <>
struct Sample<e::env_var::Model> {
  // Key spelling is mixed within one record: group_id has an underscore, varName and initValue are
  // in camel case. The golden text fixes the spelling key by key.
  static e::env_var::Model full() { return {"v", "1", 2, "HOST", "db", kCreated, kUpdated}; }
  static inline const std::string golden =
      R"({"id":"v","group_id":"1","order":2,"varName":"HOST","initValue":"db",)" + kTimes + "}";
  static inline const std::string minimal = R"({"id":"v","group_id":"1","varName":"HOST",)" + kCreatedOnly + "}";
  static e::env_var::Model minimal_record() {
    return {"v", "1", std::nullopt, "HOST", std::nullopt, kCreated, std::nullopt};
  }
};

template <>
struct Sample<e::file_favorites::Model> {
  static e::file_favorites::Model full() { return {"f", "s", "/var/log", "dir", kCreated, kUpdated}; }
  static inline const std::string golden =
      R"({"id":"f","session_id":"s","path":"/var/log","type":"dir",)" + kTimes + "}";
  static inline const std::string minimal = R"({"id":"f","session_id":"s","path":"/",)" + kCreatedOnly + "}";
  static e::file_favorites::Model minimal_record() { return {"f", "s", "/", std::nullopt, kCreated, std::nullopt}; }
};

template <>
struct Sample<e::deletion_log::Model> {
  static e::deletion_log::Model full() { return {"x", "session", "s", kCreated}; }
  static inline const std::string golden =
      R"({"id":"x","entity_type":"session","entity_id":"s","deleted_at":"2025-03-17T08:05:09.123456789Z"})";
  // With no optional field, the shortest text is the full one. golden has to be defined first,
  // since this copies it. The record is also the case without an optional key in the repeated-key
  // check below.
  static inline const std::string minimal = golden;
  static e::deletion_log::Model minimal_record() { return full(); }
};

template <>
struct Sample<e::login_credentials::Model> {
  static e::login_credentials::Model full() {
    // 255 is the highest unsigned 8-bit value and does not fit a signed byte.
    return {"c", "prod", "enc-pwd", "enc-key", "root", false, 255, kCreated, kUpdated};
  }
  static inline const std::string golden =
      R"({"id":"c","name":"prod","pwd":"enc-pwd","privateKey":"enc-key","username":"root","interactive":false,)"
      R"("authType":255,)" +
      kTimes + "}";
  static inline const std::string minimal =
      R"({"id":"c","name":"prod","username":"root","authType":2,)" + kCreatedOnly + "}";
  static e::login_credentials::Model minimal_record() {
    return {"c", "prod", std::nullopt, std::nullopt, "root", std::nullopt, 2, kCreated, std::nullopt};
  }
};

template <>
struct Sample<e::shortcut_cmd::Model> {
  static e::shortcut_cmd::Model full() {
    // The command holds real line breaks, which may not stand bare in a JSON string, so the golden
    // text has them as \n escapes.
    return {"k",
            "deploy",
            "ship it",
            "git pull\n# note\nmake {{target}}",
            999,
            ordered_json::parse(R"([{"name":"target","defaultValue":"all"}])"),
            "https://example.invalid/x",
            kCreated,
            kUpdated};
  }
  static inline const std::string golden =
      R"({"id":"k","name":"deploy","desc":"ship it","cmd":"git pull\n# note\nmake {{target}}","order":999,)"
      R"("args":[{"name":"target","defaultValue":"all"}],"source_url":"https://example.invalid/x",)" +
      kTimes + "}";
  // groups is not a key of this record. It must be skipped on reading and must not come back on
  // writing.
  static inline const std::string minimal =
      R"({"id":"k","name":"n","cmd":"ls","groups":["ignored"],)" + kCreatedOnly + "}";
  static e::shortcut_cmd::Model minimal_record() {
    return {"k", "n", std::nullopt, "ls", std::nullopt, std::nullopt, std::nullopt, kCreated, std::nullopt};
  }
};

template <>
struct Sample<e::shortcut_cmd_group::Model> {
  static e::shortcut_cmd_group::Model full() { return {"l", "g", "k", kCreated, kUpdated}; }
  static inline const std::string golden = R"({"id":"l","group_id":"g","shortcut_cmd_id":"k",)" + kTimes + "}";
  static inline const std::string minimal = R"({"id":"l","group_id":"g","shortcut_cmd_id":"k",)" + kCreatedOnly + "}";
  static e::shortcut_cmd_group::Model minimal_record() { return {"l", "g", "k", kCreated, std::nullopt}; }
};

// "a_b" <-> "aB".
std::string to_camel(std::string_view key) {
  // An underscore is dropped and the character after it raised: "group_id" gives "groupId". An
  // underscore at the end has nothing to raise and is kept, which also keeps key[++i] in range.
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '_' && i + 1 < key.size()) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(key[++i])));
    } else {
      out += key[i];
    }
  }
  return out;
}
std::string to_snake(std::string_view key) {
  // "sessionId" gives "session_id"; a key without capitals comes back unchanged. Digits are not
  // set apart, so "x11" stays as it is.
  std::string out;
  for (char c : key) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}
std::string capitalized(std::string_view key) {
  // The key must not be empty, as its first character is replaced.
  std::string out(key);
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

template <class M>
std::vector<std::string_view> json_keys() {
  // The keys are in the order in which for_each visits the columns. The tests use the same index
  // for this list and for Info::optional, so the two orders have to agree.
  std::vector<std::string_view> keys;
  entity::Info<M>::for_each([&](auto, const auto& column) { keys.push_back(column.json_key); });
  return keys;
}

// Runs the same checks for each type in Readable. A type added to that list needs its own Sample,
// because the primary template is declared without a definition and the build would stop.
template <class M>
class JsonContract : public ::testing::Test {};

using Readable = ::testing::Types<e::session::Model, e::group::Model, e::ssh_session::Model, e::port_forwarding::Model,
                                  e::telnet_session::Model, e::docker_session::Model, e::rdp_session::Model,
                                  e::local_shell_session::Model, e::config::Model, e::env_var::Model,
                                  e::file_favorites::Model, e::deletion_log::Model, e::login_credentials::Model,
                                  e::shortcut_cmd::Model, e::shortcut_cmd_group::Model>;
TYPED_TEST_SUITE(JsonContract, Readable);

TYPED_TEST(JsonContract, GoldenTextBothWays) {
  using M = TypeParam;
  // Text against text, so spacing and escapes count, which a comparison of parsed JSON would let
  // pass.
  EXPECT_EQ(entity::to_json_text(Sample<M>::full()), Sample<M>::golden);
  auto read = entity::from_json_text<M>(Sample<M>::golden);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Sample<M>::full());  // times to the nanosecond, JSON members in their order
  // A list of them, and nothing after it.
  std::string list;
  // Two records are enough to show the separator: a comma without a space, and none after the
  // last.
  entity::serialize_model_list(std::vector<M>{Sample<M>::full(), Sample<M>::full()}, list);
  EXPECT_EQ(list, "[" + Sample<M>::golden + "," + Sample<M>::golden + "]");
}

TYPED_TEST(JsonContract, MinimalRecordAndItsNulls) {
  using M = TypeParam;
  auto read = entity::from_json_text<M>(Sample<M>::minimal);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Sample<M>::minimal_record());
  // Written back, every key is there in declaration order; absent fields are null.
  const auto written = ordered_json::parse(entity::to_json_text(*read));
  const auto given = ordered_json::parse(Sample<M>::minimal);
  std::vector<std::string_view> written_keys;
  // The view is taken from the key stored in written, which lives until the end of the test, so it
  // does not depend on the loop's binding.
  for (const auto& [key, value] : written.items()) written_keys.push_back(written.find(key).key());
  EXPECT_EQ(written_keys, json_keys<M>());
  std::size_t index = 0;
  for (std::string_view key : json_keys<M>()) {
    // index moves on in the first operand, which is evaluated for each key, so it stays in step
    // with key even when the right side is skipped. Keys that the text did give are not checked
    // here; the comparison with the minimal record covers them.
    if (entity::Info<M>::optional[index++] && !given.contains(key))
      EXPECT_TRUE(written.at(std::string(key)).is_null()) << key;
  }
}

TYPED_TEST(JsonContract, ArrayForms) {
  using M = TypeParam;
  constexpr std::size_t n = entity::Info<M>::size;
  ordered_json values = ordered_json::array();
  const auto golden = ordered_json::parse(Sample<M>::golden);
  // The members of the golden object become the elements of an array, so position takes the place
  // of the key: a group starts as ["1","默认",3. This works because the golden text lists its keys
  // in declaration order.
  for (const auto& [key, value] : golden.items()) values.push_back(value);
  const std::string exact = values.dump();
  auto read = entity::from_json_text<M>(exact);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Sample<M>::full());

  ordered_json shorter = values;
  shorter.erase(shorter.end() - 1);
  const std::string short_text = shorter.dump();
  auto too_short = entity::from_json_text<M>(short_text);
  ASSERT_FALSE(too_short);
  // Columns count from 1, so the size of the text is the column of its closing bracket, where the
  // missing element is noticed. For the four columns of the deletion log the message starts with
  // "invalid length 3, expected struct Model with 4 elements".
  EXPECT_EQ(too_short.error(),
            fmt::format("invalid length {}, expected struct Model with {} elements at line 1 column {}", n - 1, n,
                        short_text.size()));

  ordered_json longer = values;
  longer.push_back(nullptr);
  const std::string long_text = longer.dump();
  auto too_long = entity::from_json_text<M>(long_text);
  ASSERT_FALSE(too_long);
  // The text now ends in ,null] and the error points at the first letter of that null. In [1,null]
  // there are 8 characters and the n is at column 4, which is 8 - 4.
  EXPECT_EQ(too_long.error(), fmt::format("trailing characters at line 1 column {}", long_text.size() - 4));
}

TYPED_TEST(JsonContract, MissingRepeatedAndMisspeltKeys) {
  using M = TypeParam;
  const auto keys = json_keys<M>();
  const auto golden = ordered_json::parse(Sample<M>::golden);
  std::vector<std::string> required;
  // Collected in declaration order, so front() below is the key the reader has to name first.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!entity::Info<M>::optional[i]) required.emplace_back(keys[i]);

  // Every required key gone: the first in declaration order is named.
  ordered_json bare = golden;
  for (const auto& key : required) bare.erase(key);
  auto missing = entity::from_json_text<M>(bare.dump());
  ASSERT_FALSE(missing);
  // The column number varies with the length of the record, so the comparison stops in front of
  // it.
  EXPECT_TRUE(missing.error().starts_with("missing field `" + required.front() + "` at line 1 column "))
      << missing.error();

  // A key of the record given twice fails, also when the first was null; a repeated unknown key
  // is skipped each time.
  std::string first_key(keys[0]);
  std::string first_value = golden.at(first_key).dump();
  // Looks for the first optional key, whose earlier occurrence can be null; a reader that took
  // null for "not seen yet" would let the second one through. Without an optional key, as in the
  // deletion log, the first key stays chosen with its golden value: {"id":"x","id":"x", and so on.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (entity::Info<M>::optional[i]) {
      first_key = std::string(keys[i]);
      first_value = "null";
      break;
    }
  }
  // The golden text without its opening brace follows the extra member. For a group this gives
  // {"updated_at":null,"id":"1", and so on up to the second updated_at.
  const std::string repeated = "{\"" + first_key + "\":" + first_value + "," + Sample<M>::golden.substr(1);
  auto duplicate = entity::from_json_text<M>(repeated);
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().starts_with("duplicate field `" + first_key + "` at line 1 column "))
      << duplicate.error();
  // The two values of zz differ in kind, so skipping has to get past a nested object as well as a
  // plain string.
  auto unknown = entity::from_json_text<M>(R"({"zz":{"a":[1]},"zz":"x",)" + Sample<M>::golden.substr(1));
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(*unknown, Sample<M>::full());

  // Keys match exactly: another spelling of a required key is an unknown key, so the key is missing.
  for (const auto& key : required) {
    for (const std::string& other : {to_camel(key), to_snake(key), capitalized(key)}) {
      // Skips a spelling that leaves the key as it was, or that is another key of the record and
      // would cause a different error. For sessionId the camel form is skipped, while session_id
      // and SessionId are tried.
      if (other == key || std::find(keys.begin(), keys.end(), other) != keys.end()) continue;
      SCOPED_TRACE(key + " as " + other);
      ordered_json renamed = ordered_json::object();
      // Rebuilt member by member, so position and value stay and one name changes. The other
      // required keys are still present, so the field reported as missing has to be this one.
      for (const auto& [k, v] : golden.items()) renamed[k == key ? other : k] = v;
      auto read = entity::from_json_text<M>(renamed.dump());
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().starts_with("missing field `" + key + "`")) << read.error();
    }
  }
}

// Base setup records are checked for writing alone, so they have no Sample and are not in
// Readable.
TEST(JsonForms, WriteOnlyAndAbsentRecords) {
  using M = e::base_setup::Model;
  M full{"b", "enc-key", "v3", "https://dav.invalid", "me", "enc-dav", "/Norvik", "/sync", "2025-03-17_08-05-09"};
  EXPECT_EQ(entity::to_json_text(full),
            R"({"id":"b","sync_key":"enc-key","sync_data_version":"v3","webdavEndpoint":"https://dav.invalid",)"
            R"("webdavUsername":"me","webdavPassword":"enc-dav","webdavPath":"/Norvik","localSyncPath":"/sync",)"
            R"("last_modified_time":"2025-03-17_08-05-09"})");
  // The members after the second are left to their defaults, which have to come out as null and
  // not be left out of the text.
  M old_row{"b", "enc-key"};
  EXPECT_EQ(entity::to_json_text(old_row),
            R"({"id":"b","sync_key":"enc-key","sync_data_version":null,"webdavEndpoint":null,"webdavUsername":null,)"
            R"("webdavPassword":null,"webdavPath":null,"localSyncPath":null,"last_modified_time":null})");
  // An absent record is written as null, an empty list as [].
  EXPECT_EQ(utils::json::to_text(std::optional<e::group::Model>()), "null");
  std::string empty;
  entity::serialize_model_list(std::vector<e::group::Model>{}, empty);
  EXPECT_EQ(empty, "[]");
}

TEST(JsonForms, KeyTablesOfTheEntryPoints) {
  // The ids count from 1 in declaration order: keepaliveMax is the 21st key of the SSH golden text
  // and updated_at the last of 31. The lookup goes by the JSON spelling, so keepalive_max finds
  // nothing.
  EXPECT_EQ(e::ssh_session::ssh_session_model_field_id("id"), 1u);
  EXPECT_EQ(e::ssh_session::ssh_session_model_field_id("keepaliveMax"), 21u);
  EXPECT_EQ(e::ssh_session::ssh_session_model_field_id("keepaliveInterval"), 22u);
  EXPECT_EQ(e::ssh_session::ssh_session_model_field_id("updated_at"), 31u);
  EXPECT_EQ(e::ssh_session::ssh_session_model_field_id("keepalive_max"), std::nullopt);
  EXPECT_EQ(e::rdp_session::rdp_session_model_field_id("autoReconnect"), 17u);
  EXPECT_EQ(e::rdp_session::rdp_session_model_field_id("host"), std::nullopt);
  EXPECT_EQ(e::local_shell_session::local_shell_model_field_id("runAsAdmin"), 7u);
  EXPECT_EQ(e::local_shell_session::local_shell_model_field_id("run_as_admin"), std::nullopt);

  // The readers stop just behind their value, so an enclosing reader (a snapshot's) reads on.
  const std::string text = "[" + Sample<e::group::Model>::golden + ", " + Sample<e::session::Model>::golden + "]";
  utils::json::TextSource source(text);
  utils::json::Reader reader(source);
  // The start of the array is consumed here, so that the first record reader begins at its own
  // object.
  ASSERT_EQ(reader.next().kind, utils::json::EventKind::begin_array);
  auto group = e::group::deserialize_group_model(reader);
  ASSERT_TRUE(group) << group.error();
  auto session = e::session::deserialize_session_model(reader);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(*session, Sample<e::session::Model>::full());
  // The end of the array comes next, which shows that the session reader took its closing brace
  // and nothing beyond it.
  EXPECT_EQ(reader.next().kind, utils::json::EventKind::end_array);
  EXPECT_TRUE(reader.expect_end());

  std::string out;
  // These two append to the string they are given and do not replace it, hence the two texts back
  // to back without a separator.
  e::docker_session::docker_session_serialize(Sample<e::docker_session::Model>::full(), out);
  e::rdp_session::rdp_session_serialize(Sample<e::rdp_session::Model>::full(), out);
  EXPECT_EQ(out, Sample<e::docker_session::Model>::golden + Sample<e::rdp_session::Model>::golden);
  EXPECT_EQ(e::telnet_session::serialize_telnet_session_model(Sample<e::telnet_session::Model>::full()),
            Sample<e::telnet_session::Model>::golden);
  EXPECT_EQ(e::port_forwarding::serialize_port_forwarding_model(Sample<e::port_forwarding::Model>::full()),
            Sample<e::port_forwarding::Model>::golden);
}

}  // namespace
