#pragma once
// Runs the real norvik executable with a chosen environment, its standard output and error kept
// in files, and waits for it with a deadline (a pidfd, so no polling of the process).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace binary_test {

using EnvChanges = std::map<std::string, std::optional<std::string>>;

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class NorvikProcess {
 public:
  // `output_dir` receives stdout.txt and stderr.txt.
  NorvikProcess(const std::filesystem::path& executable, const EnvChanges& changes,
                const std::filesystem::path& output_dir)
      : out_(output_dir / "stdout.txt"), err_(output_dir / "stderr.txt") {
    EnvChanges all = changes;
    // A runtime folder of its own: norvik lets one instance run per user, and tests (or a norvik the
    // developer has open) would otherwise meet each other's single-instance guard.
    if (!all.contains("XDG_RUNTIME_DIR")) {
      const auto runtime = output_dir / "runtime";
      std::filesystem::create_directories(runtime);
      std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
      all["XDG_RUNTIME_DIR"] = runtime.string();
    }
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text(*entry);
      if (!all.contains(text.substr(0, text.find('=')))) env.push_back(std::move(text));
    }
    for (const auto& [name, value] : all) {
      if (value) env.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
    if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }

  ~NorvikProcess() {
    if (pid_ > 0 && !exit_code_ && !killed_by_) {
      ::kill(pid_, SIGKILL);
      wait_for_exit(std::chrono::seconds(5));
    }
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  NorvikProcess(const NorvikProcess&) = delete;
  NorvikProcess& operator=(const NorvikProcess&) = delete;

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }
  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit status, or nothing when the process is still running at the deadline or died of a
  // signal.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    if (exit_code_ || killed_by_) return exit_code_;
    pollfd pfd{pidfd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    else killed_by_ = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    return exit_code_;
  }

  // The signal that ended the process, if one did.
  std::optional<int> killed_by() const { return killed_by_; }

  std::string standard_output() const { return read_text(out_); }
  std::string standard_error() const { return read_text(err_); }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exit_code_;
  std::optional<int> killed_by_;
};

// Waits, checking every 20 ms, until `ready` holds or the deadline passes.
template <class Predicate>
bool wait_until(Predicate ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// True once the process catches SIGINT and SIGTERM: norvik installs a handler for both before main
// runs (and the event loop replaces it with its own), so from then on a stop signal is handled, never
// fatal. A blocked mask is no such sign: threads that libraries start while they load may block every
// signal long before norvik's own code has run.
inline bool catches_stop_signals(pid_t pid) {
  const unsigned long long wanted = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted;
  }
  return false;
}

}  // namespace binary_test
