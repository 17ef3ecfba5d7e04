#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "utils/log.hpp"

namespace shell {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool owned_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

bool SingleInstance::make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return owned_private_dir(dir);
}

std::optional<std::filesystem::path> SingleInstance::choose_dir(const std::string& identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    struct stat st {};
    std::filesystem::path base(runtime);
    if (::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 0077) == 0) {
      auto dir = base / identifier;
      if (make_private_dir(dir)) return dir;
    }
  }
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  auto dir = temp / ("norvik-" + std::to_string(::getuid()));
  if (make_private_dir(dir)) return dir;
  return std::nullopt;
}

SingleInstance::SingleInstance(Role role, std::filesystem::path dir) : role_(role), dir_(std::move(dir)) {}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& dir,
                                                        std::chrono::milliseconds knock_limit) {
  auto unguarded = [&](std::string why) {
    utils::log::warn("app", "running without the single-instance guard: {}", why);
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::unguarded, dir));
  };
  const auto socket_path = dir / kSocketName;
  auto address = socket_address(socket_path);
  if (!address) return unguarded("the socket path " + socket_path.string() + " is too long");

  const auto lock_path = dir / kLockName;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) return unguarded("cannot open " + lock_path.string() + ": " + std::strerror(errno));

  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return unguarded("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
    // Someone else is first. Knock until it listens (it may still be binding), then leave.
    auto self = std::unique_ptr<SingleInstance>(new SingleInstance(Role::second, dir));
    const auto deadline = std::chrono::steady_clock::now() + knock_limit;
    while (true) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0) {
        bool knocked = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
        ::close(fd);
        if (knocked) break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return self;
  }

  auto self = std::unique_ptr<SingleInstance>(new SingleInstance(Role::first, dir));
  self->lock_fd_ = lock_fd;
  // Holding the lock makes any socket file here a leftover.
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return unguarded(std::string("cannot create the socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 || ::listen(fd, 8) != 0) {
    std::string why = std::string("cannot listen on ") + socket_path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return unguarded(why);
  }
  ::chmod(socket_path.c_str(), 0600);
  self->listen_fd_ = fd;
  return self;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire_for(const std::string& identifier) {
  auto dir = choose_dir(identifier);
  if (!dir) {
    utils::log::warn("app", "running without the single-instance guard: no private directory for its lock");
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::unguarded, {}));
  }
  return acquire(*dir);
}

bool SingleInstance::peer_is(int fd, uid_t uid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == uid;
}

int SingleInstance::accept_knocks() {
  if (listen_fd_ < 0) return 0;
  int ours = 0;
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: nothing more pending
    }
    if (peer_is(fd, ::getuid())) {
      ++ours;
    } else {
      utils::log::warn("app", "a process of another user knocked on the single-instance socket; ignored");
    }
    ::close(fd);
  }
  return ours;
}

void SingleInstance::release() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink((dir_ / kSocketName).c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace shell
