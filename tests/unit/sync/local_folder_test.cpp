// Export into and import from a local folder: the file's name and content, its all-or-nothing
// write, and the import's checks in their order, each leaving the database as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "service/sync/snapshot.hpp"
#include "support/sync_installation.hpp"
#include "utils/json/json.hpp"

namespace sync_test {
namespace {

using ::testing::ElementsAre;

// Local time eight hours east of UTC for the test's length.
class EastOfUtc {
 public:
  EastOfUtc() {
    if (const char* tz = ::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  ~EastOfUtc() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LocalFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.set_sync_key("shared key");
    add_group(a, "g", "默认", 1);
    add_ssh_session(a, "s1", "g", "web");
    b.set_sync_key("shared key");
  }

  std::string export_one() {
    EXPECT_TRUE(a.sync().export_sync_file(folder.str()));
    auto names = folder.names();
    EXPECT_EQ(names.size(), 1u);
    return folder.str() + "/" + names.at(0);
  }

  Installation a;
  Installation b;
  TempDir folder;
};

TEST_F(LocalFolderTest, TheFileIsNamedAndStampedInLocalTime) {
  EastOfUtc zone;
  a.clock().set(1'717'320'600);  // 2024-06-02T09:30:00Z
  ASSERT_TRUE(a.sync().export_sync_file(folder.str()));
  ASSERT_THAT(folder.names(), ElementsAre("Norvik-windows-2024-06-02_17-30-00.json"));
  const std::string text = read_text(folder.path() / "Norvik-windows-2024-06-02_17-30-00.json");
  EXPECT_TRUE(text.starts_with(R"({"baseData":")"));
  EXPECT_TRUE(text.ends_with(R"("osType":"windows","version":"2024-06-02 17:30:00"})")) << text;
  // It holds every session's secrets: the owner's alone, whatever the umask lets through.
  EXPECT_EQ(std::filesystem::status(folder.path() / folder.names()[0]).permissions(),
            static_cast<std::filesystem::perms>(0600));
}

TEST_F(LocalFolderTest, FolderTextsJoinWithOneSlashAndTheEmptyTextIsTheWorkingDirectory) {
  ASSERT_TRUE(a.sync().export_sync_file(folder.str() + "/"));
  EXPECT_EQ(folder.names().size(), 1u);
  std::filesystem::remove_all(folder.path() / folder.names()[0]);

  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  auto exported = a.sync().export_sync_file("");
  std::filesystem::current_path(before);
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(folder.names().size(), 1u);
}

TEST_F(LocalFolderTest, AFailedWriteLeavesNoFileBehind) {
  auto missing = a.sync().export_sync_file(folder.str() + "/nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  EXPECT_TRUE(folder.names().empty());

  // A file size limit makes the write itself fail half way.
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 200;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto too_big = a.sync().export_sync_file(folder.str());
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &saved, nullptr);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message, "File too large");
  EXPECT_TRUE(folder.names().empty());
}

TEST_F(LocalFolderTest, ExportNeedsASessionBeforeAKey) {
  Installation empty;
  auto refused = empty.sync().export_sync_file(folder.str());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "请先添加Session会话");
  add_group(empty, "g", "默认", 1);
  add_ssh_session(empty, "temp", "g", "t", true);
  EXPECT_EQ(empty.sync().export_sync_file(folder.str()).error().message, "请先添加Session会话");
  add_ssh_session(empty, "s", "g", "t", false);
  EXPECT_EQ(empty.sync().export_sync_file(folder.str()).error().message, "请设置密钥");
  EXPECT_TRUE(folder.names().empty());
}

TEST_F(LocalFolderTest, SnapshotCarriesNonTemporaryNodesAndTheirSshRowsOnly) {
  add_ssh_session(a, "null-temp", "g", "n", std::nullopt);
  add_ssh_session(a, "temp", "g", "t", true);
  a.exec(
      R"(INSERT INTO ssh_session (id, session_id, proxy_type, tty_type, ip, port, auth_type, x11, agent_forward, created_at)
            VALUES ('ssh-orphan', 'gone', 0, 'xterm', 'h', 22, 1, 0, 0, '2024-01-01T00:00:00Z');
            INSERT INTO telnet_session (id, session_id, ip, port, proxy_type, created_at)
            VALUES ('tel-temp', 'temp', 'h', 23, 0, '2024-01-01T00:00:00Z');)");
  add_forward(a, "f-temp", "temp");
  ASSERT_TRUE(b.sync().import_sync_file(export_one(), std::nullopt));
  EXPECT_THAT(b.rows("SELECT id FROM session ORDER BY id"), ElementsAre("null-temp", "s1"));
  EXPECT_THAT(b.rows("SELECT id FROM ssh_session ORDER BY id"), ElementsAre("ssh-null-temp", "ssh-s1"));
  EXPECT_THAT(b.rows("SELECT id FROM telnet_session"), ElementsAre("tel-temp"));
  // Stored secrets travel exactly as stored.
  EXPECT_EQ(b.scalar("SELECT pwd FROM ssh_session WHERE id = 'ssh-s1'"), "stored-as-is");
}

TEST_F(LocalFolderTest, ImportChecksInOrderAndChangesNothingOnFailure) {
  const std::string good = export_one();
  auto envelope = service::sync::read_envelope(read_text(good));
  ASSERT_TRUE(envelope);
  auto write = [&](const std::string& name, const std::string& text) {
    const std::string path = folder.str() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  auto variant = [&](auto change) {
    auto copy = *envelope;
    change(copy);
    return service::sync::envelope_text(copy);
  };
  const std::string no_base = write("no-base", variant([](auto& e) { e.base_data.reset(); }));
  const std::string no_cipher = write("no-cipher", variant([](auto& e) { e.ciphertext.reset(); }));
  const std::string bad_base = write("bad-base", variant([](auto& e) { e.base_data = "{oops"; }));
  const std::string other_key = write(
      "other-key", variant([](auto& e) { e.ciphertext = service::sync::seal({}, "another key", "v").ciphertext; }));
  const std::string not_utf8 = write("latin1", "{\"baseData\":\"\xe9\"}");
  const std::string empty = write("empty", "");
  // No snapshot comes near 256 MiB: a file past it is refused before it is read (sparse here).
  const std::string huge = write("huge", "{");
  std::filesystem::resize_file(huge, (std::uintmax_t{256} << 20) + 1);

  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> os_path;
    bool key;
    std::string message;
  };
  const Case cases[] = {
      {"missing", folder.str() + "/none.json", {}, true, "No such file or directory"},
      {"directory", folder.str(), {}, true, "Is a directory"},
      {"not UTF-8", not_utf8, {}, true, "stream did not contain valid UTF-8"},
      {"empty", empty, {}, true, "EOF while parsing a value at line 1 column 0"},
      {"too large", huge, {}, true, "the snapshot file is larger than the limit of 256 MiB"},
      {"os file too large", good, huge, true, "the snapshot file is larger than the limit of 256 MiB"},
      {"no baseData", no_base, {}, true, "数据为空"},
      {"no ciphertext, no key", no_cipher, {}, false, "数据为空"},
      {"baseData not JSON", bad_base, {}, true, "key must be a string at line 1 column 2"},
      {"os file without baseData", good, no_base, true, "操作系统特定数据为空"},
      {"no key", good, {}, false, "请设置密钥"},
      {"another key", other_key, {}, true, "请检查密钥或者同步数据格式是否有误"},
  };
  for (const auto& c : cases) {
    if (c.key) {
      b.set_sync_key("shared key");
    } else {
      b.exec("UPDATE base_setup SET sync_key = NULL");
    }
    const std::string before = b.dump();
    auto result = b.sync().import_sync_file(c.path, c.os_path);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_EQ(b.dump(), before) << c.name;
  }
  EXPECT_TRUE(b.events().empty());
}

TEST_F(LocalFolderTest, HotkeysComeFromTheNewestFileOfThisSystem) {
  a.exec(R"(UPDATE config SET hotkeys = '{"copy":["Ctrl+C"]}', updated_at = '2100-01-01T00:00:00Z')");
  TempDir elsewhere;
  const std::string main_file = (elsewhere.path() / "main.json").string();
  std::filesystem::rename(export_one(), main_file);
  a.exec(R"(UPDATE config SET hotkeys = '{"copy":["Cmd+C"]}')");
  const std::string own_file = export_one();

  ASSERT_TRUE(b.sync().import_sync_file(main_file, own_file));
  // The completion adds the default actions the table lacks; the chord itself came from the OS file.
  auto hotkeys = Json::parse(*b.scalar("SELECT hotkeys FROM config"));
  EXPECT_EQ(hotkeys["copy"], Json::array({"Cmd+C"}));
}

TEST_F(LocalFolderTest, ImportStoresTheVersionAndReloadsThePagesOnce) {
  a.clock().set(1'717'320'600);
  const std::string file = export_one();
  auto version = service::sync::read_envelope(read_text(file))->version;
  ASSERT_TRUE(b.sync().import_sync_file(file, std::nullopt));
  EXPECT_EQ(b.scalar("SELECT sync_data_version FROM base_setup"), version);
  ASSERT_EQ(b.events().size(), 1u);
  EXPECT_EQ(b.events()[0].name, "update-data");

  // Without a base_setup row (the key handed over by other means) the import still succeeds and
  // stores no version.
  Installation c;
  c.fixed_key = "shared key";
  ASSERT_EQ(c.scalar("SELECT count(*) FROM base_setup"), "0");
  ASSERT_TRUE(c.sync().import_sync_file(file, std::nullopt));
  EXPECT_EQ(c.scalar("SELECT count(*) FROM base_setup"), "0");
  EXPECT_EQ(c.events().size(), 1u);
}

}  // namespace
}  // namespace sync_test
