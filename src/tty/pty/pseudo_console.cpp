#include "tty/pty/pseudo_console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include <fmt/format.h>

extern char** environ;

namespace tty {
namespace {

// What the child reports through the exec pipe when it cannot become the program.
enum class ChildStage : int { terminal = 1, directory = 2, exec = 3 };
struct ChildFailure {
  int stage = 0;
  int error = 0;
};

#ifndef CLOSE_RANGE_CLOEXEC
constexpr unsigned kCloseRangeCloexec = 1U << 2;
#else
constexpr unsigned kCloseRangeCloexec = CLOSE_RANGE_CLOEXEC;
#endif

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// 0 when `path` is an executable regular file, else the errno that explains why not.
int executable_problem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EACCES;
  if (::access(path.c_str(), X_OK) != 0) return errno;
  return 0;
}

std::string absolute_against(const std::string& path, const std::string& base) {
  if (!path.empty() && path.front() == '/') return path;
  if (base.empty() || base == "/") return "/" + path;
  return base + "/" + path;
}

std::string current_directory() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string("/") : dir.string();
}

std::string default_search_path() {
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

// The environment as NAME=value entries, in first-seen order, with later values overriding.
class EnvironmentBuilder {
 public:
  void set(std::string name, std::string value) {
    auto [it, inserted] = index_.try_emplace(name, entries_.size());
    if (inserted)
      entries_.push_back({std::move(name), std::move(value)});
    else
      entries_[it->second].second = std::move(value);
  }
  void set_entry(const std::string& entry) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) return;  // not a variable a program could read
    set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  const std::string* get(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, value] : entries_) out.push_back(name + "=" + value);
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

utils::Result<std::string> resolve_program(const std::string& command, const EnvironmentBuilder& env,
                                           const std::string& current_dir) {
  if (command.find('/') != std::string::npos) {
    std::string path = absolute_against(command, current_dir);
    if (int problem = executable_problem(path); problem != 0)
      return utils::fail(fmt::format("cannot start {}: {}", command, std::strerror(problem)));
    return path;
  }
  // execvpe would search the PATH of this process, not the program's: search the program's here.
  const std::string* path_value = env.get("PATH");
  const std::string search = path_value ? *path_value : default_search_path();
  std::string_view rest = search;
  int first_problem = ENOENT;
  for (;;) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    const std::string candidate = absolute_against((dir.empty() ? std::string(".") : dir) + "/" + command, current_dir);
    const int problem = executable_problem(candidate);
    if (problem == 0) return candidate;
    if (problem == EACCES && first_problem == ENOENT) first_problem = EACCES;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (first_problem == EACCES)
    return utils::fail(fmt::format("cannot start {}: {}", command, std::strerror(EACCES)));
  return utils::fail(fmt::format("cannot start {}: program not found in PATH", command));
}

void write_failure(int fd, ChildStage stage, int error) {
  ChildFailure failure{static_cast<int>(stage), error};
  [[maybe_unused]] auto n = ::write(fd, &failure, sizeof failure);
}

// In the child, between fork and exec: only async-signal-safe calls, nothing allocated.
[[noreturn]] void become_program(int slave, int report_fd, const char* path, char* const* argv, char* const* envp,
                                 const char* cwd, int fd_limit) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &default_action, nullptr);  // glibc's own signals refuse; that is fine
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) {
    write_failure(report_fd, ChildStage::terminal, errno);
    ::_exit(127);
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(slave, fd) < 0) {
      write_failure(report_fd, ChildStage::terminal, errno);
      ::_exit(127);
    }
  }
  if (slave > 2) ::close(slave);
  if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) != 0) {
    for (int fd = 3; fd < fd_limit; ++fd) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  if (::chdir(cwd) != 0) {
    write_failure(report_fd, ChildStage::directory, errno);
    ::_exit(127);
  }
  ::execve(path, argv, envp);
  write_failure(report_fd, ChildStage::exec, errno);
  ::_exit(127);
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

utils::Result<PreparedLaunch> prepare_launch(const ProcessLaunch& launch, const std::vector<std::string>& base_env,
                                             const std::string& current_dir) {
  if (launch.command.empty()) return utils::fail("cannot start the program: the command is empty");
  if (has_nul(launch.command)) return utils::fail("cannot start the program: the command holds a NUL byte");
  for (std::size_t i = 0; i < launch.args.size(); ++i) {
    if (has_nul(launch.args[i]))
      return utils::fail(fmt::format("cannot start {}: argument {} holds a NUL byte", launch.command, i + 1));
  }
  for (const auto& [name, value] : launch.env) {
    if (name.empty()) return utils::fail(fmt::format("cannot start {}: an environment name is empty", launch.command));
    if (name.find('=') != std::string::npos || has_nul(name))
      return utils::fail(fmt::format("cannot start {}: the environment name \"{}\" holds \"=\" or a NUL byte",
                                     launch.command, name));
    if (has_nul(value))
      return utils::fail(
          fmt::format("cannot start {}: the value of the environment variable {} holds a NUL byte", launch.command, name));
  }

  EnvironmentBuilder env;
  for (const auto& entry : base_env) env.set_entry(entry);
  for (const auto& pair : kTermVariables) env.set(std::string(pair[0]), std::string(pair[1]));
  for (const auto& [name, value] : launch.env) env.set(name, value);

  auto path = resolve_program(launch.command, env, current_dir);
  if (!path) return std::unexpected(path.error());

  PreparedLaunch out;
  out.path = std::move(*path);
  out.argv.push_back(launch.command);
  out.argv.insert(out.argv.end(), launch.args.begin(), launch.args.end());
  out.envp = env.entries();

  out.cwd = current_dir;
  if (launch.cwd && !launch.cwd->empty() && !has_nul(*launch.cwd) &&
      is_directory(absolute_against(*launch.cwd, current_dir))) {
    out.cwd = absolute_against(*launch.cwd, current_dir);
  } else if (const std::string* home = env.get("HOME"); home && !home->empty() && !has_nul(*home) &&
                                                         is_directory(absolute_against(*home, current_dir))) {
    out.cwd = absolute_against(*home, current_dir);
  }
  return out;
}

utils::Result<PreparedLaunch> prepare_launch(const ProcessLaunch& launch) {
  std::vector<std::string> base;
  for (char** entry = environ; entry && *entry; ++entry) base.emplace_back(*entry);
  return prepare_launch(launch, base, current_directory());
}

PseudoConsole::PseudoConsole(core::proxy::UniqueFd master, core::proxy::UniqueFd slave)
    : master_(std::move(master)), slave_(std::move(slave)) {}

PseudoConsole::PseudoConsole(PseudoConsole&& other) noexcept
    : master_(std::move(other.master_)),
      slave_(std::move(other.slave_)),
      pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

PseudoConsole& PseudoConsole::operator=(PseudoConsole&& other) noexcept {
  if (this != &other) {
    shut_down();
    master_ = std::move(other.master_);
    slave_ = std::move(other.slave_);
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, true);
  }
  return *this;
}

PseudoConsole::~PseudoConsole() { shut_down(); }

void PseudoConsole::shut_down() {
  if (pid_ > 0 && !reaped_) {
    (void)kill_group();
    reap();
  }
  slave_.reset();
  master_.reset();
}

utils::Result<PseudoConsole> PseudoConsole::open(std::uint16_t rows, std::uint16_t cols) {
  int master = -1, slave = -1;
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    return utils::fail(fmt::format("openpty failed: {}", std::strerror(errno)));
  core::proxy::UniqueFd master_fd(master), slave_fd(slave);
  // openpty takes no flags: mark both ends at once, before anything else can fork.
  if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slave, F_SETFD, FD_CLOEXEC) != 0)
    return utils::fail(fmt::format("openpty failed: {}", std::strerror(errno)));
  const int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0)
    return utils::fail(fmt::format("openpty failed: {}", std::strerror(errno)));
  return PseudoConsole(std::move(master_fd), std::move(slave_fd));
}

utils::Result<void> PseudoConsole::start(const PreparedLaunch& launch) {
  if (!slave_) return utils::fail("the pseudo console already runs a program");
  std::vector<std::string> argv_texts = launch.argv;
  std::vector<std::string> envp_texts = launch.envp;
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(envp_texts);
  struct rlimit limit {};
  int fd_limit = 4096;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    fd_limit = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return utils::fail(fmt::format("cannot start {}: {}", launch.path, std::strerror(errno)));
  core::proxy::UniqueFd report_read(report[0]), report_write(report[1]);

  // No handler of ours may run in the child before its dispositions are reset.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0)
    become_program(slave_.get(), report_write.get(), launch.path.c_str(), argv.data(), envp.data(), launch.cwd.c_str(),
                   fd_limit);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return utils::fail(fmt::format("cannot start {}: {}", launch.path, std::strerror(fork_error)));

  report_write.reset();
  ChildFailure failure;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    switch (static_cast<ChildStage>(failure.stage)) {
      case ChildStage::terminal:
        return utils::fail(fmt::format("cannot start {}: the terminal cannot be set up: {}", launch.path,
                                       std::strerror(failure.error)));
      case ChildStage::directory:
        return utils::fail(fmt::format("cannot start {}: cannot change to {}: {}", launch.path, launch.cwd,
                                       std::strerror(failure.error)));
      default: return utils::fail(fmt::format("cannot start {}: {}", launch.path, std::strerror(failure.error)));
    }
  }
  pid_ = pid;
  reaped_ = false;
  slave_.reset();  // the program holds its side now
  return {};
}

utils::Result<std::size_t> PseudoConsole::write_all(std::string_view bytes, int interrupt_fd) const {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(master_.get(), bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return utils::fail("write returned 0 bytes");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return utils::fail(std::strerror(errno));
    // The program is not reading: wait for room, or for the caller's reason to stop.
    struct pollfd fds[2] = {{master_.get(), POLLOUT, 0}, {interrupt_fd, POLLIN, 0}};
    const int rc = ::poll(fds, interrupt_fd >= 0 ? 2 : 1, -1);
    if (rc < 0 && errno != EINTR) return utils::fail(std::strerror(errno));
    if (interrupt_fd >= 0 && (fds[1].revents & POLLIN)) return written;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return utils::fail(std::strerror(EIO));
  }
  return written;
}

utils::Result<void> PseudoConsole::resize(std::uint16_t rows, std::uint16_t cols) const {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0) return utils::fail(std::strerror(errno));
  return {};
}

utils::Result<void> PseudoConsole::kill_group() const {
  if (pid_ <= 0) return utils::fail(std::strerror(ESRCH));
  if (::kill(-pid_, SIGKILL) != 0) return utils::fail(std::strerror(errno));
  return {};
}

void PseudoConsole::reap() {
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

}  // namespace tty
