#include "service/session/rdp_launcher.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

extern char** environ;

namespace service {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

utils::Result<void> file_error(int error) {
  return utils::fail(std::string(kRdpFileErrorPrefix) + system_text(error));
}

// The id becomes part of a file name, and synchronised rows can carry any text in it.
bool is_safe_session_id(std::string_view id) {
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes the password line into the client's standard input. The client may already have
// exited, or may never read: the pipe never blocks us, and a broken pipe raises no SIGPIPE that
// could end the application (the signal is held back on this thread and discarded).
void hand_over_password(int fd, const std::string& password) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  std::string line = password + "\n";
  const bool written = write_all(fd, line);
  const int error = written ? 0 : errno;
  std::fill(line.begin(), line.end(), '\0');

  if (error == EPIPE && !was_pending) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

struct SpawnAttributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The connection file names the host and the user; it lives only as long as its client.
void remove_launch_directory(const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

void reap_in_background(pid_t pid, std::filesystem::path directory) {
  try {
    std::thread([pid, directory = std::move(directory)] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      remove_launch_directory(directory);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until the application exits, and the next
    // start removes its file.
  }
}

std::string launch_directory_prefix() { return fmt::format("{}{}-", kRdpDirectoryPrefix, ::getpid()); }

// "norvik-rdp-<pid>-…" → pid, when the name has that form.
std::optional<pid_t> owner_of(std::string_view name) {
  if (!name.starts_with(kRdpDirectoryPrefix)) return std::nullopt;
  name.remove_prefix(kRdpDirectoryPrefix.size());
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

utils::Result<std::string> rdp_file_text(const RdpSessionVO& session) {
  if (has_line_break(session.host) || (session.username && has_line_break(*session.username)))
    return utils::fail(std::string(kRdpFileErrorPrefix) + "line break in host or username");
  auto flag = [](bool value) { return value ? 1 : 0; };
  std::string text;
  auto line = [&text](std::string_view content) {
    text += content;
    text += "\r\n";
  };
  line(fmt::format("full address:s:{}:{}", session.host, session.port));
  if (session.username) line("username:s:" + *session.username);
  line(fmt::format("screen mode id:i:{}", session.fullscreen ? 2 : 1));
  if (!session.fullscreen && session.width && session.height) {
    line(fmt::format("desktopwidth:i:{}", *session.width));
    line(fmt::format("desktopheight:i:{}", *session.height));
    line("smart sizing:i:1");
  }
  line(session.share_drives ? "drivestoredirect:s:*" : "drivestoredirect:s:");
  line(fmt::format("redirectprinters:i:{}", flag(session.share_printers)));
  line(fmt::format("redirectcomports:i:{}", flag(session.share_com_ports)));
  line(fmt::format("redirectclipboard:i:{}", flag(session.share_clipboard)));
  line(fmt::format("audiomode:i:{}", session.audio_output_mode));
  line(fmt::format("audiocapturemode:i:{}", session.microphone_mode));
  line(fmt::format("keyboardhook:i:{}", session.keyboard_hook_mode));
  line(fmt::format("autoreconnection enabled:i:{}", flag(session.auto_reconnect)));
  return text;
}

std::string ClientRdpLauncher::client_program() {
  const char* configured = std::getenv(std::string(kRdpClientVariable).c_str());
  if (configured != nullptr && *configured != '\0') return configured;
  return std::string(kDefaultRdpClient);
}

utils::Result<std::filesystem::path> ClientRdpLauncher::write_file(const std::string& session_id,
                                                                   const std::string& text) {
  if (!is_safe_session_id(session_id))
    return utils::fail(std::string(kRdpFileErrorPrefix) + "invalid session id");
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(utils::Error(std::string(kRdpFileErrorPrefix) + ec.message()));
  // A directory of its own per launch (0700 from mkdtemp): the launch's waiter removes exactly
  // its own file, and nobody else can put anything at the file's name.
  std::string pattern = (base / (launch_directory_prefix() + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(file_error(errno).error());
  const std::filesystem::path directory = pattern;

  const std::filesystem::path target = directory / ("norvik_rdp_" + session_id + ".rdp");
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  auto discard = [&](int error) {
    fd.reset();
    remove_launch_directory(directory);
    return std::unexpected(file_error(error).error());
  };
  if (fd.get() < 0) return discard(errno);
  if (::fchmod(fd.get(), 0600) != 0) return discard(errno);
  if (!write_all(fd.get(), text)) return discard(errno);
  if (::close(fd.release()) != 0) return discard(errno);
  return target;
}

utils::Result<void> ClientRdpLauncher::launch(const RdpSessionVO& session, const std::optional<std::string>& password) {
  const bool with_credential = session.username && !session.username->empty() && password && !password->empty();

  auto text = rdp_file_text(session);
  if (!text) return std::unexpected(std::move(text.error()));
  auto path = write_file(session.session_id, *text);
  if (!path) return std::unexpected(std::move(path.error()));

  std::string program = client_program();
  std::string file = path->string();
  std::string stdin_flag(kRdpPasswordFromStdin);
  std::vector<char*> argv = {program.data(), file.data()};
  if (with_credential) argv.push_back(stdin_flag.data());
  argv.push_back(nullptr);

  SpawnAttributes spawn;
  // The client leads a session of its own, so it outlives us and our terminal; it starts with
  // default signal handling and an empty mask whatever this process ignores or blocks.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  Fd read_end, write_end;
  if (with_credential) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return utils::fail(std::string(kRdpStartErrorPrefix) + system_text(errno));
    read_end = Fd(fds[0]);
    write_end = Fd(fds[1]);
    posix_spawn_file_actions_adddup2(&spawn.actions, read_end.get(), STDIN_FILENO);
  }
  // The database, sockets and every other descriptor of ours stay ours.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);

  pid_t pid = -1;
  if (int error = posix_spawnp(&pid, program.c_str(), &spawn.actions, &spawn.attr, argv.data(), environ); error != 0) {
    remove_launch_directory(path->parent_path());
    return utils::fail(std::string(kRdpStartErrorPrefix) + system_text(error));
  }

  if (with_credential) {
    read_end.reset();
    hand_over_password(write_end.get(), *password);
    write_end.reset();
  }
  reap_in_background(pid, path->parent_path());
  return {};
}

void remove_leftover_rdp_files() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  std::filesystem::directory_iterator entries(base, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    const auto owner = owner_of(entry.path().filename().native());
    // A directory of a process that still runs belongs to a live client.
    if (!owner || (::kill(*owner, 0) == 0 || errno != ESRCH)) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    remove_launch_directory(entry.path());
  }
}

}  // namespace service
