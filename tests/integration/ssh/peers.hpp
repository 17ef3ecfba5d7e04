#pragma once
// Real peers for the SSH integration tests, started by the scripts in tests/peers/. Each peer
// lives in a directory of its own under one temporary root and is stopped when its object goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "utils/app_handle.hpp"

namespace ssh_test {

inline std::string peers_dir() { return std::string(NORVIK_SOURCE_DIR) + "/tests/peers"; }

// Runs a shell command line and gives its standard output without the final newline, or nothing
// when it failed.
inline std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Runs a command line with its standard error sent to `err_file`, and gives the text it wrote there.
inline std::optional<std::string> run_capturing(const std::string& command, const std::filesystem::path& err_file,
                                                std::string& err) {
  auto out = run(command + " 2>'" + err_file.string() + "'");
  err = read_file(err_file);
  std::error_code ec;
  std::filesystem::remove(err_file, ec);
  return out;
}

inline std::filesystem::path scratch_root();

// The test user of tests/peers/test_user.sh: its password and keys.
struct TestUser {
  std::string name = "nvtest";
  std::filesystem::path dir;
  std::string password;
  std::string passphrase;
  std::string key(const std::string& file) const { return read_file(dir / file) + "\n"; }

  // Creating the user needs root; a machine without it cannot run these tests at all.
  static bool can_exist() { return ::geteuid() == 0; }
  // What test_user.sh said when it failed.
  static std::string& error() {
    static std::string text;
    return text;
  }

  static const std::optional<TestUser>& get() {
    static const std::optional<TestUser> user = [] () -> std::optional<TestUser> {
      auto dir = run_capturing(peers_dir() + "/test_user.sh", scratch_root() / "test_user.err", error());
      if (!dir) {
        if (error().empty()) error() = "test_user.sh failed and said nothing";
        return std::nullopt;
      }
      TestUser u;
      u.dir = *dir;
      u.password = read_file(u.dir / "password");
      u.passphrase = read_file(u.dir / "passphrase");
      return u;
    }();
    return user;
  }
};

// A second test user whose home holds a blank and a single quote: every remote path built from
// a home is quoted wrongly for it at once. Made on first use (root only) with the test user's
// password, the same value in every suite, so suites running at once never change it under each
// other. Suites that start at once would also both find it missing and both create it (the second
// under another uid, its home left to the first one's): it is made under test_user.sh's lock, and
// its home is made its own, so a user left so by an earlier run is mended. Its password, or none.
inline const std::string kQuoteUser = "nvquote";
inline const std::string kQuoteHome = "/home/nv home's";
inline std::optional<std::string> quote_user_password() {
  static const std::optional<std::string> password = []() -> std::optional<std::string> {
    if (::geteuid() != 0 || !TestUser::get()) return std::nullopt;
    const std::string pw = TestUser::get()->password;
    const std::string lock = (TestUser::get()->dir / ".lock").string();
    const std::string script = "exec 9>>'" + lock + "' && flock 9 && { id " + kQuoteUser +
                               " >/dev/null 2>&1 || useradd -m -d \"" + kQuoteHome + "\" -s /bin/bash " + kQuoteUser +
                               "; } && chown -R " + kQuoteUser + ": \"" + kQuoteHome + "\" && echo '" + kQuoteUser +
                               ":" + pw + "' | chpasswd && echo ok";
    if (run(script) != "ok") return std::nullopt;
    return pw;
  }();
  return password;
}

inline std::filesystem::path scratch_root() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvik-ssh-it-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    return std::filesystem::path(made ? made : "/tmp");
  }();
  return root;
}

// One running peer: `script start DIR args...` printed its port; `script stop DIR` ends it.
class Peer {
 public:
  Peer(std::string script, std::string name, std::vector<std::string> args = {})
      : script_(peers_dir() + "/" + std::move(script)), dir_(scratch_root() / name) {
    start(std::move(args));
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { stop(); }

  void start(std::vector<std::string> args) {
    std::string command = script_ + " start '" + dir_.string() + "'";
    for (const auto& a : args) command += " '" + a + "'";
    std::filesystem::create_directories(dir_);
    auto out = run_capturing(command, dir_.parent_path() / (dir_.filename().string() + ".err"), error_);
    port_ = 0;
    if (out) {
      try {
        port_ = static_cast<std::uint16_t>(std::stoi(*out));
      } catch (const std::exception&) {
        error_ += "\nprinted no port: " + *out;
      }
    }
    if (port_ == 0 && error_.empty()) error_ = "exited with an error and said nothing";
  }
  void stop() { run(script_ + " stop '" + dir_.string() + "'"); }

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // Why the peer did not start: the script's own error output (with its server's log).
  std::string error() const { return script_ + " start " + dir_.string() + ": " + error_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::string script_;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  std::string error_;
};

// The test user, or the reason there is none: without root the test is skipped (reported as skipped,
// see tests/support/skip_report.cpp); with root, a test user that could not be made is a failure.
#define NEED_TEST_USER()                                                                           \
  do {                                                                                             \
    if (!::ssh_test::TestUser::can_exist()) GTEST_SKIP() << "needs root to create the test user";  \
    ASSERT_TRUE(::ssh_test::TestUser::get()) << "test_user.sh: " << ::ssh_test::TestUser::error(); \
  } while (0)

// A peer the test needs; when it did not start, the test fails with the peer's own error output.
#define ASSERT_PEER(peer) ASSERT_TRUE((peer).ok()) << (peer).error()

// Peers shared by the tests of one executable, started on first use and stopped at its end.
inline std::map<std::string, std::unique_ptr<Peer>>& shared_peers() {
  static std::map<std::string, std::unique_ptr<Peer>> peers;
  return peers;
}
inline Peer& shared_peer(const std::string& name, const std::string& script, std::vector<std::string> args = {}) {
  auto& slot = shared_peers()[name];
  if (!slot) slot = std::make_unique<Peer>(script, name, std::move(args));
  return *slot;
}

// Points HOME and XDG_DATA_HOME at a directory below the scratch root, so the application home
// (and its known_hosts) is the test program's own.
inline void use_private_home() {
  auto home = scratch_root() / "home";
  std::filesystem::create_directories(home / ".local/share");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
}
// At the program's end: the shared peers stopped, then the scratch root and all in it removed.
inline void remove_scratch() {
  shared_peers().clear();
  std::error_code ec;
  std::filesystem::remove_all(scratch_root(), ec);
}

// A private home set before anything reads it.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    use_private_home();
    utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());
  }
  void TearDown() override { remove_scratch(); }
};

}  // namespace ssh_test
