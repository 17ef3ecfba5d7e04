#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/scratch.hpp"
#include "build_settings.hpp"
#include "service/session/rdp_launcher.hpp"
#include "unit/records/records_fixture.hpp"
#include "utils/aes_utils.hpp"

namespace records_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const char* kFakeClient = NORVIK_SOURCE_DIR "/tests/fixtures/records/fake_rdp_client";
constexpr const char* kPassword = "Rdp-Pa55 word!";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool wait_for(const fs::path& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Children of this process that have exited but were never waited for.
int zombie_children() {
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (state == 'Z' && parent == ::getpid()) ++zombies;
  }
  return zombies;
}

using norvik_test::EnvGuard;

struct Launch {
  std::vector<std::string> argv;
  std::string file;
  std::optional<std::string> stdin_copy;
};

class RdpLaunch : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    out_ = directory() / "client";
    temp_ = directory() / "tmp";
    fs::create_directories(temp_);
    client_ = std::make_unique<EnvGuard>("NORVIK_RDP_CLIENT", kFakeClient);
    record_ = std::make_unique<EnvGuard>("FAKE_RDP_OUT", out_.string());
    tmpdir_ = std::make_unique<EnvGuard>("TMPDIR", temp_.string());
    // A client without a credential inherits our standard input; make it one the fake never reads.
    saved_stdin_ = ::dup(STDIN_FILENO);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  void TearDown() override {
    release();
    ::dup2(saved_stdin_, STDIN_FILENO);
    ::close(saved_stdin_);
    tmpdir_.reset();
    record_.reset();
    client_.reset();
    RecordsTest::TearDown();
  }

  std::string add(const Json& changes) {
    Json dto = {{"sessionName", "desk"}, {"groupName", "office"}, {"type", 6}, {"host", "10.0.0.7"}, {"port", 3389}};
    for (const auto& [key, value] : changes.items()) dto[key] = value;
    Json id = ok("rdp_session_add", {{"dto", dto}});
    return one("SELECT session_id FROM rdp_session WHERE id = '" + id.get<std::string>() + "'")["session_id"];
  }

  // Runs the session, checks that the reply came while the client still waits, and gives what
  // the client was handed.
  Launch run(const std::string& session_id) {
    fs::remove_all(out_);
    Json reply = ok("rdp_session_run", {{"sessionId", session_id}});
    EXPECT_TRUE(reply.is_null());
    EXPECT_TRUE(wait_for(out_ / "recorded")) << "the client never started";
    EXPECT_FALSE(fs::exists(out_ / "exited")) << "the command waited for the client";
    Launch seen{lines_of(read_file(out_ / "argv")), read_file(out_ / "file.rdp"), std::nullopt};
    if (fs::exists(out_ / "stdin")) seen.stdin_copy = read_file(out_ / "stdin");
    release();
    return seen;
  }

  void release() {
    if (!fs::exists(out_ / "recorded") || fs::exists(out_ / "exited")) return;
    std::ofstream(out_ / "release").put('\n');
    EXPECT_TRUE(wait_for(out_ / "exited"));
  }

  std::string token(const std::string& key, const std::string& plain) { return utils::aes_encrypt(key, plain); }
  std::string session_token(const std::string& plain) { return token(build_settings::kSessionSecretKey, plain); }

  fs::path out_;
  fs::path temp_;

 private:
  std::unique_ptr<EnvGuard> client_, record_, tmpdir_;
  int saved_stdin_ = -1;
};

std::string crlf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

TEST_F(RdpLaunch, ConnectionFileHasExactlyTheLinesOfTheSession) {
  struct Case {
    const char* name;
    Json session;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"full screen ignores the size",
       {{"fullscreen", true}, {"width", 1920}, {"height", 1080}},
       crlf({"full address:s:10.0.0.7:3389", "screen mode id:i:2", "drivestoredirect:s:", "redirectprinters:i:0",
             "redirectcomports:i:0", "redirectclipboard:i:1", "audiomode:i:0", "audiocapturemode:i:0",
             "keyboardhook:i:2", "autoreconnection enabled:i:1"})},
      {"a width alone is no size",
       {{"fullscreen", false}, {"width", 1920}},
       crlf({"full address:s:10.0.0.7:3389", "screen mode id:i:1", "drivestoredirect:s:", "redirectprinters:i:0",
             "redirectcomports:i:0", "redirectclipboard:i:1", "audiomode:i:0", "audiocapturemode:i:0",
             "keyboardhook:i:2", "autoreconnection enabled:i:1"})},
      {"window size",
       {{"width", 1920}, {"height", 1080}},
       crlf({"full address:s:10.0.0.7:3389", "screen mode id:i:1", "desktopwidth:i:1920", "desktopheight:i:1080",
             "smart sizing:i:1", "drivestoredirect:s:", "redirectprinters:i:0", "redirectcomports:i:0",
             "redirectclipboard:i:1", "audiomode:i:0", "audiocapturemode:i:0", "keyboardhook:i:2",
             "autoreconnection enabled:i:1"})},
      {"every switch turned",
       {{"shareDrives", true}, {"sharePrinters", true}, {"shareComPorts", true}, {"shareClipboard", false},
        {"audioOutputMode", 2}, {"microphoneMode", 1}, {"keyboardHookMode", -3}, {"autoReconnect", false}},
       crlf({"full address:s:10.0.0.7:3389", "screen mode id:i:1", "drivestoredirect:s:*", "redirectprinters:i:1",
             "redirectcomports:i:1", "redirectclipboard:i:0", "audiomode:i:2", "audiocapturemode:i:1",
             "keyboardhook:i:-3", "autoreconnection enabled:i:0"})},
      {"empty user name",
       {{"username", ""}, {"password", session_token(kPassword)}},
       crlf({"full address:s:10.0.0.7:3389", "username:s:", "screen mode id:i:1", "drivestoredirect:s:",
             "redirectprinters:i:0", "redirectcomports:i:0", "redirectclipboard:i:1", "audiomode:i:0",
             "audiocapturemode:i:0", "keyboardhook:i:2", "autoreconnection enabled:i:1"})},
      {"IPv6 host unbracketed",
       {{"host", "::1"}},
       crlf({"full address:s:::1:3389", "screen mode id:i:1", "drivestoredirect:s:", "redirectprinters:i:0",
             "redirectcomports:i:0", "redirectclipboard:i:1", "audiomode:i:0", "audiocapturemode:i:0",
             "keyboardhook:i:2", "autoreconnection enabled:i:1"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session_id = add(c.session);
    Launch seen = run(session_id);
    EXPECT_EQ(seen.file, c.file);
    ASSERT_EQ(seen.argv.size(), 2u) << "no credential step";
    EXPECT_EQ(seen.argv[0], kFakeClient);
    EXPECT_EQ(fs::path(seen.argv[1]).filename(), "norvik_rdp_" + session_id + ".rdp");
    EXPECT_FALSE(seen.stdin_copy);
  }
}

TEST_F(RdpLaunch, PasswordTravelsOnlyThroughTheClientsStandardInput) {
  const std::string session_id = add({{"username", "alice"}, {"password", session_token(kPassword)}});
  Launch seen = run(session_id);
  ASSERT_EQ(seen.argv.size(), 3u);
  EXPECT_EQ(seen.argv[2], "/from-stdin:force");
  EXPECT_EQ(seen.stdin_copy, std::string(kPassword) + "\n");
  EXPECT_THAT(seen.file, HasSubstr("username:s:alice\r\n"));
  EXPECT_THAT(seen.file, Not(HasSubstr(kPassword)));
  for (const auto& arg : seen.argv) EXPECT_THAT(arg, Not(HasSubstr(kPassword)));
  for (const auto& record : log().records()) EXPECT_THAT(record.message, Not(HasSubstr(kPassword)));
}

TEST_F(RdpLaunch, WithoutAUsableCredentialTheClientGetsNone) {
  struct Case {
    const char* name;
    Json session;
  };
  const std::vector<Case> cases = {
      {"password without user name", {{"password", session_token(kPassword)}}},
      {"token of another key", {{"username", "alice"}, {"password", token("some other key", kPassword)}}},
      {"not a token at all", {{"username", "alice"}, {"password", "not base64 %%"}}},
      {"empty password", {{"username", "alice"}, {"password", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch seen = run(add(c.session));
    EXPECT_EQ(seen.argv.size(), 2u);
    EXPECT_FALSE(seen.stdin_copy);
  }
}

TEST_F(RdpLaunch, FileIsPrivateAndGoesWithItsClient) {
  const std::string session_id = add({});
  fs::remove_all(out_);
  ASSERT_TRUE(ok("rdp_session_run", {{"sessionId", session_id}}).is_null());
  ASSERT_TRUE(wait_for(out_ / "recorded"));
  const fs::path path = lines_of(read_file(out_ / "argv")).at(1);
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(path.parent_path().parent_path(), temp_);
  EXPECT_TRUE(path.parent_path().filename().string().starts_with(fmt::format("norvik-rdp-{}-", ::getpid())));

  // A second launch of the same session has a file of its own: the first client's exit takes
  // only the first file.
  const std::string second_out = (directory() / "client2").string();
  fs::path second_path;
  {
    EnvGuard record("FAKE_RDP_OUT", second_out);
    ASSERT_TRUE(ok("rdp_session_run", {{"sessionId", session_id}}).is_null());
    ASSERT_TRUE(wait_for(fs::path(second_out) / "recorded"));
    second_path = lines_of(read_file(fs::path(second_out) / "argv")).at(1);
  }
  EXPECT_NE(second_path.parent_path(), path.parent_path());

  release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fs::exists(path.parent_path()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(path)) << "the file outlived its client";
  EXPECT_FALSE(fs::exists(path.parent_path()));
  EXPECT_TRUE(fs::exists(second_path)) << "the other launch's file went too";

  std::ofstream(fs::path(second_out) / "release").put('\n');
  ASSERT_TRUE(wait_for(fs::path(second_out) / "exited"));
  while (fs::exists(second_path.parent_path()) && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(second_path.parent_path()));
}

TEST_F(RdpLaunch, WhatACrashLeftIsRemovedAtTheNextStart) {
  // A process that has ended: its pid runs nothing now.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  auto launch_dir = [&](pid_t pid, const char* tail) {
    const fs::path dir = temp_ / fmt::format("norvik-rdp-{}-{}", pid, tail);
    fs::create_directories(dir);
    std::ofstream(dir / "norvik_rdp_x.rdp") << "full address:s:h:3389\r\n";
    return dir;
  };
  const fs::path left = launch_dir(gone, "a1B2c3");
  const fs::path live = launch_dir(::getpid(), "d4E5f6");
  const fs::path unrelated = temp_ / "norvik-rdp-notes";
  fs::create_directories(unrelated);
  const fs::path precious = directory() / "precious";
  fs::create_directories(precious);
  std::ofstream(precious / "keep") << "keep me";
  const fs::path link = temp_ / fmt::format("norvik-rdp-{}-link00", gone);
  fs::create_directory_symlink(precious, link);

  service::remove_leftover_rdp_files();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(live / "norvik_rdp_x.rdp")) << "a running process's launch is its own";
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(fs::exists(precious / "keep")) << "a link is never followed";
}

TEST_F(RdpLaunch, RefusesWhatWouldChangeTheFileOrItsPlace) {
  const std::string node = make_node("odd", "office", 6);
  exec("INSERT INTO rdp_session (id, session_id, ip, port, created_at) VALUES "
       "('r1', '../escape', 'h', 3389, '2025-01-01T00:00:00+00:00')");
  exec(R"(UPDATE "session" SET id = '../escape' WHERE id = ')" + node + "'");
  EXPECT_EQ(rejected("rdp_session_run", {{"sessionId", "../escape"}}), "Failed to write rdp file: invalid session id");

  const std::string smuggled = add({{"host", "10.0.0.7\r\ndrivestoredirect:s:*"}});
  EXPECT_EQ(rejected("rdp_session_run", {{"sessionId", smuggled}}),
            "Failed to write rdp file: line break in host or username");
  const std::string user = add({{"username", "alice\nredirectprinters:i:1"}});
  EXPECT_EQ(rejected("rdp_session_run", {{"sessionId", user}}),
            "Failed to write rdp file: line break in host or username");
  EXPECT_FALSE(fs::exists(out_)) << "no client was started";
}

TEST_F(RdpLaunch, FailuresToWriteOrStartAreReported) {
  const std::string session_id = add({});
  {
    EnvGuard missing("NORVIK_RDP_CLIENT", "norvik-no-such-rdp-client");
    EXPECT_EQ(rejected("rdp_session_run", {{"sessionId", session_id}}),
              "Failed to start mstsc: No such file or directory");
  }
  {
    const fs::path not_a_directory = directory() / "plain-file";
    std::ofstream(not_a_directory) << "x";
    EnvGuard tmpdir("TMPDIR", not_a_directory.string());
    EXPECT_EQ(rejected("rdp_session_run", {{"sessionId", session_id}}), "Failed to write rdp file: Not a directory");
  }
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_TRUE(fs::is_empty(temp_)) << "a launch that failed leaves no file behind";
}

TEST_F(RdpLaunch, TheClientIsReapedWhenItExits) {
  run(add({{"username", "alice"}, {"password", session_token(kPassword)}}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (zombie_children() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(zombie_children(), 0);
}

}  // namespace
}  // namespace records_test
