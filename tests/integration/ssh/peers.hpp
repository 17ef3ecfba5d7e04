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

// The test user of tests/peers/test_user.sh: its password and keys.
struct TestUser {
  std::string name = "nvtest";
  std::filesystem::path dir;
  std::string password;
  std::string passphrase;
  std::string key(const std::string& file) const { return read_file(dir / file) + "\n"; }

  static const std::optional<TestUser>& get() {
    static const std::optional<TestUser> user = [] () -> std::optional<TestUser> {
      auto dir = run(peers_dir() + "/test_user.sh 2>/dev/null");
      if (!dir) return std::nullopt;
      TestUser u;
      u.dir = *dir;
      u.password = read_file(u.dir / "password");
      u.passphrase = read_file(u.dir / "passphrase");
      return u;
    }();
    return user;
  }
};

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
    auto out = run(command);
    port_ = out ? static_cast<std::uint16_t>(std::stoi(*out)) : 0;
  }
  void stop() { run(script_ + " stop '" + dir_.string() + "'"); }

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::string script_;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
};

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

// Points HOME and XDG_DATA_HOME at a private directory before anything reads them, so the
// application home (and its known_hosts) is the test's own.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    auto home = scratch_root() / "home";
    std::filesystem::create_directories(home / ".local/share");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    utils::app_handle_cell().set(std::make_shared<utils::HeadlessAppHandle>());
  }
  void TearDown() override {
    shared_peers().clear();
    std::error_code ec;
    std::filesystem::remove_all(scratch_root(), ec);
  }
};

}  // namespace ssh_test
