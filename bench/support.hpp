// What several benchmarks do alike around their figures, kept in one place so a fix to one is a fix
// to all: a private application home, the reference commands they fork, the pty the terminal
// references run on and the echo measurement over it, the collector of a tab's output, the
// dispatcher call as the shell makes it, the test user's sshd peers, and scratch databases.
// Nothing here decides what is timed: the benchmarks start and stop their clocks themselves.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rounds.hpp"
#include "build_settings.hpp"
#include "migration/runner.hpp"
#include "module/dto/ssh_param.hpp"
#include "plugin/dispatcher.hpp"
#include "service/db/database.hpp"
#include "service/session/ssh_record_source.hpp"
#include "shell/event_queue.hpp"
#include "tty/shell_manager/event_sink.hpp"
#include "utils/aes_utils.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A failed step or check: the benchmark stops and prints no figure for it.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
inline double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

inline double seconds_of(const std::function<void()>& work) {
  const auto t0 = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- files and folders ----

// A fresh folder below TMPDIR (which bench/run points at a folder it removes whatever happens);
// nothing when it cannot be made.
inline std::optional<fs::path> temp_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return fs::path(pattern);
}

// Makes `home` the application's home for this process: its own known_hosts and data folder, so a
// run neither reads nor changes the user's.
inline void use_home(const fs::path& home) {
  fs::create_directories(home / ".local/share");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
}

// The whole file as it is.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A file of one value (a password, a port): the text without its line end.
inline std::string read_value(const fs::path& path) {
  std::ifstream in(path);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A fresh private application home (temp_dir, use_home); nothing when it cannot be made.
inline std::optional<fs::path> private_home(const std::string& prefix) {
  auto home = temp_dir(prefix);
  if (home) use_home(*home);
  return home;
}

// ---- commands ----

// What `command` printed, when it exited with 0.
inline std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The same for a command that answers one value (a port, a folder): without its line end.
inline std::optional<std::string> run(const std::string& command) {
  auto out = output_of(command);
  if (out)
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return out;
}

// Where a forked reference command's standard streams go.
enum class Stdio {
  inherited,    // the benchmark's own
  discarded,    // all three on /dev/null
  no_stdout,    // stdout on /dev/null; its complaints still show
};

// Starts argv, found on PATH, and gives its pid; the caller waits for it.
inline pid_t spawn(const std::vector<std::string>& argv, Stdio stdio = Stdio::inherited) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (stdio == Stdio::discarded) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    } else if (stdio == Stdio::no_stdout) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 1);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) throw Failure("fork failed");
  return pid;
}

// Waits for the child; whether it exited with 0.
inline bool exited_ok(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// ---- a reference client on a pty ----

// A command on a pty of 200x50, as the terminal references run.
struct Pty {
  pid_t pid = -1;
  int master = -1;

  static Pty spawn(const std::vector<std::string>& argv) {
    Pty p;
    struct winsize size {};
    size.ws_row = 50;
    size.ws_col = 200;
    p.pid = ::forkpty(&p.master, nullptr, nullptr, &size);
    if (p.pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return p;
  }
  // Reads until `needle` shows up in what was read (or the limit passes).
  bool wait_for(const std::string& needle, std::chrono::milliseconds limit) {
    std::string seen;
    const auto until = Clock::now() + limit;
    char buffer[4096];
    while (Clock::now() < until) {
      struct pollfd fd{master, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
      if (seen.find(needle) != std::string::npos) return true;
      if (seen.size() > 8192) seen.erase(0, seen.size() - 8192);
    }
    return false;
  }
  void end() {
    if (pid > 0) stop(pid);
    if (master >= 0) ::close(master);
    pid = -1;
    master = -1;
  }
};

// ---- echo latency ----

// One printable key at a time, each after the echo of the one before, a CR every 50 keys; the
// milliseconds from each key to its echo.
inline std::vector<double> echo_run(const std::function<void(char)>& send, const std::function<bool(std::size_t)>& echoed,
                                    int keys) {
  std::vector<double> latencies;
  std::size_t expected = 0;
  for (int i = 1; i <= keys; ++i) {
    const char key = i % 50 == 0 ? '\r' : static_cast<char>('a' + i % 26);
    expected += key == '\r' ? 2 : 1;  // a CR echoes as CR LF
    const auto start = Clock::now();
    send(key);
    if (!echoed(expected)) throw Failure("an echo never came");
    latencies.push_back(ms_since(start));
  }
  return latencies;
}

// The same measurement on a reference client's pty, after what it printed before is read away.
inline std::vector<double> pty_echo(Pty& client, int keys) {
  char drain[4096];
  for (;;) {
    struct pollfd fd{client.master, POLLIN, 0};
    if (::poll(&fd, 1, 200) <= 0 || ::read(client.master, drain, sizeof drain) <= 0) break;
  }
  std::size_t got = 0;
  return echo_run([&](char c) { [[maybe_unused]] auto n = ::write(client.master, &c, 1); },
                  [&](std::size_t n) {
                    char buffer[256];
                    const auto until = Clock::now() + std::chrono::seconds(10);
                    while (got < n && Clock::now() < until) {
                      struct pollfd fd{client.master, POLLIN, 0};
                      if (::poll(&fd, 1, 100) <= 0) continue;
                      const ssize_t r = ::read(client.master, buffer, sizeof buffer);
                      if (r <= 0) return false;
                      got += static_cast<std::size_t>(r);
                    }
                    return got >= n;
                  },
                  keys);
}

struct Percentiles {
  Samples p50, p99;
};

// `rounds` rounds, Norvik's echo run first in each, then the reference's; each round's median and
// 99th percentile are one sample.
inline Percentiles echo_rounds(int rounds, const std::function<std::vector<double>()>& norvik,
                               const std::function<std::vector<double>()>& reference) {
  Percentiles out;
  for (int round = 0; round < rounds; ++round) {
    auto ours = norvik();
    auto theirs = reference();
    out.p50.norvik.push_back(percentile(ours, 0.5));
    out.p50.reference.push_back(percentile(theirs, 0.5));
    out.p99.norvik.push_back(percentile(ours, 0.99));
    out.p99.reference.push_back(percentile(theirs, 0.99));
  }
  return out;
}

// ---- a tab's output ----

// Stands where the desktop shell takes the events: serialises every one as it does (with no page
// behind it, output counts as consumed once serialised), and keeps per tab the bytes of its fd 0
// output and its last 4 KiB.
class TabOutput {
 public:
  struct Options {
    // Output on another fd is a failure notice: it ends wait_text, which then throws with this
    // prefix. Empty: such output is passed over.
    std::string failure_prefix;
    // Counts the serialised bytes of every event too (the cost of taking the lock for each one).
    bool count_serialised = false;
  };
  TabOutput() = default;
  explicit TabOutput(Options options) : options_(std::move(options)) {}

  std::shared_ptr<const tty::EventEmitter> emitter() {
    return std::make_shared<const tty::EventEmitter>(
        [this](const std::string& name, nlohmann::ordered_json payload, const tty::EventConsumed& consumed) {
          std::string serialised = shell::event_text(name, payload);
          if (consumed) consumed();
          std::unique_lock lock(mutex_, std::defer_lock);
          if (options_.count_serialised) {
            lock.lock();
            serialised_bytes_ += serialised.size();
          }
          if (name != "shell-rx") return;
          const bool output = payload["fd"] == 0;
          if (!output && options_.failure_prefix.empty()) return;
          if (!lock.owns_lock()) lock.lock();
          auto& tab = tabs_[payload["token"].get<std::string>()];
          const auto& data = payload["data"].get_ref<const std::string&>();
          if (!output) {
            tab.failure = data;
          } else {
            tab.bytes += data.size();
            tab.tail += data;
            if (tab.tail.size() > 4096) tab.tail.erase(0, tab.tail.size() - 4096);
          }
          // The waiter is woken once the lock is free: woken under it, it would only block on it
          // again and cost the output's thread a second wake-up.
          lock.unlock();
          changed_.notify_all();
        });
  }
  // Bytes of fd 0 output the tab has received.
  std::size_t bytes(const tty::ChannelToken& token) {
    std::lock_guard lock(mutex_);
    return tabs_[token.to_string()].bytes;
  }
  std::size_t serialised_bytes() {
    std::lock_guard lock(mutex_);
    return serialised_bytes_;
  }
  bool wait_bytes(const tty::ChannelToken& token, std::size_t at_least, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return tabs_[token.to_string()].bytes >= at_least; });
  }
  // Waits until the last output holds `needle`; the tail is cleared when found.
  bool wait_text(const tty::ChannelToken& token, const std::string& needle, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    auto& tab = tabs_[token.to_string()];
    const bool found =
        changed_.wait_for(lock, limit, [&] { return tab.tail.find(needle) != std::string::npos || !tab.failure.empty(); });
    if (!tab.failure.empty()) throw Failure(options_.failure_prefix + tab.failure);
    if (found) tab.tail.clear();
    return found;
  }

 private:
  struct Tab {
    std::size_t bytes = 0;
    std::string tail, failure;
  };
  Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Tab> tabs_;
  std::size_t serialised_bytes_ = 0;
};

// ---- the dispatcher ----

// One call as the shell makes it, waited for up to `limit`; a rejection is a failure.
inline nlohmann::ordered_json call(plugin::Dispatcher& dispatcher, const std::string& name,
                                   const nlohmann::ordered_json& args, std::chrono::seconds limit) {
  using Json = nlohmann::ordered_json;
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::pair<bool, Json>> answer;
  plugin::Invocation invocation{name, plugin::JsonText{args.dump()},
                                plugin::Responder(name, [&](plugin::Responder::Outcome outcome, Json value) {
                                  std::lock_guard lock(mutex);
                                  answer.emplace(outcome == plugin::Responder::Outcome::resolved, std::move(value));
                                  done.notify_all();
                                })};
  if (!dispatcher.invoke(invocation)) throw Failure(name + " is not a command");
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, limit, [&] { return answer.has_value(); })) throw Failure(name + " gave no answer");
  if (!answer->first) throw Failure(name + ": " + answer->second.dump());
  return std::move(answer->second);
}

// ---- the test user's sshd peers (tests/peers, run from the repository root as root) ----

struct TestUser {
  fs::path dir;
  fs::path key() const { return dir / "id_ed25519"; }
  std::string password() const { return read_value(dir / "password"); }
};

inline TestUser make_test_user() {
  auto dir = run("tests/peers/test_user.sh");
  if (!dir) throw Failure("the test user could not be made (needs root; run from the repository root)");
  return {*dir};
}

// Starts an sshd peer in `folder`; its port. `extra` goes to sshd.sh as it is.
inline std::uint16_t start_sshd(const fs::path& folder, const std::string& extra = "") {
  auto port = run("tests/peers/sshd.sh start '" + folder.string() + "'" + (extra.empty() ? "" : " " + extra));
  if (!port) throw Failure("sshd did not start");
  return static_cast<std::uint16_t>(std::stoi(*port));
}

inline void stop_sshd(const fs::path& folder) { run("tests/peers/sshd.sh stop '" + folder.string() + "' 2>/dev/null"); }

// The test user writes below `folder`: it may pass through it, not list it.
inline void let_test_user_through(const fs::path& folder) {
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// Norvik's login to a loopback sshd as `user` with the private key `key_text`.
inline module::SshParam key_login(const std::string& user, std::string key_text, std::uint16_t port) {
  module::SshParam param;
  param.username = user;
  param.auth_type = module::AuthType::PublicKey;
  param.private_key = module::PrivateKey{std::move(key_text), std::nullopt};
  param.ip = "127.0.0.1";
  param.port = port;
  return param;
}

// Saved sessions by id, each logging in as the test user with its password.
class PasswordSessions final : public service::ssh::SshRecordSource {
 public:
  explicit PasswordSessions(std::string password) : password_(std::move(password)) {}
  void add(const std::string& id, const std::string& ip, std::uint16_t port) {
    service::ssh::StoredSshConnectParams p;
    p.ip = ip;
    p.port = port;
    p.username = "nvtest";
    p.pwd = utils::aes_encrypt(build_settings::kSessionSecretKey, password_);
    sessions_[id] = p;
  }
  utils::Result<std::optional<service::ssh::StoredSshConnectParams>> get_ssh_connect_params(const std::string& id) override {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return std::optional(it->second);
  }
  utils::Result<std::optional<service::ssh::StoredLoginCredential>> find_login_credential(const std::string&) override {
    return std::nullopt;
  }

 private:
  std::string password_;
  std::map<std::string, service::ssh::StoredSshConnectParams> sessions_;
};

// ---- databases ----

// The application's database at `file`, migrated and published as the one the services use.
inline void publish_database(const fs::path& file) {
  auto connection = utils::sqlite::Connection::open(file.string());
  if (!connection) throw Failure(connection.error().message);
  if (auto done = migration::apply_pending_migrations(*connection); !done) throw Failure(done.error().message);
  if (auto set = service::set_db(std::make_unique<utils::sqlite::Database>(std::move(*connection))); !set)
    throw Failure(set.error().message);
}

// A migrated local.db, opened as the application opens it, in a private temporary folder that goes
// with it.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const std::string& prefix) {
    auto dir = temp_dir(prefix);
    if (!dir) throw Failure("mkdtemp failed");
    directory_ = *dir;
    auto db = service::open_database(directory_);
    if (!db) throw Failure(db.error().message);
    database_ = std::move(*db);
    auto lease = database_->acquire();
    if (!lease) throw Failure(lease.error().message);
    if (auto done = migration::apply_pending_migrations(lease->connection()); !done)
      throw Failure(done.error().message);
  }
  ~ScratchDatabase() {
    database_.reset();
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;
  utils::sqlite::Database& database() { return *database_; }

 private:
  fs::path directory_;
  std::unique_ptr<utils::sqlite::Database> database_;
};

}  // namespace bench
