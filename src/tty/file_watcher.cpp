#include "tty/file_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tty {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

utils::Error cannot_watch(int error) { return utils::Error{"cannot watch the local copy: " + system_text(error)}; }

constexpr std::uint32_t kSaveEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

}  // namespace

void ChangeDebounce::note(const std::string& key, Clock::time_point at) { due_[key] = at + quiet_; }

void ChangeDebounce::forget(const std::string& key) { due_.erase(key); }

std::vector<std::string> ChangeDebounce::take_due(Clock::time_point now) {
  std::vector<std::string> keys;
  for (auto it = due_.begin(); it != due_.end();) {
    if (it->second <= now) {
      keys.push_back(it->first);
      it = due_.erase(it);
    } else {
      ++it;
    }
  }
  return keys;
}

std::optional<ChangeDebounce::Clock::time_point> ChangeDebounce::next_due() const {
  std::optional<Clock::time_point> next;
  for (const auto& [key, at] : due_) {
    if (!next || at < *next) next = at;
  }
  return next;
}

FileWatcher::FileWatcher(Changed on_change, std::chrono::milliseconds quiet)
    : on_change_(std::move(on_change)), debounce_(quiet) {}

FileWatcher::~FileWatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_fd_, &one, sizeof one);
    }
  }
  if (thread_.joinable()) thread_.join();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

utils::Result<void> FileWatcher::open_descriptors() {
  if (inotify_fd_ < 0) {
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) return std::unexpected(cannot_watch(errno));
  }
  if (wake_fd_ < 0) {
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) return std::unexpected(cannot_watch(errno));
  }
  return {};
}

utils::Result<void> FileWatcher::watch(const std::string& key, const std::string& dir, const std::string& name) {
  std::lock_guard lock(mutex_);
  if (auto opened = open_descriptors(); !opened) return opened;
  // The directory is ours and freshly made: a link put in its place is refused.
  const int wd = ::inotify_add_watch(inotify_fd_, dir.c_str(), kSaveEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return std::unexpected(cannot_watch(errno));
  by_descriptor_[wd] = Watch{key, name};
  by_key_[key] = wd;
  return {};
}

void FileWatcher::unwatch(const std::string& key) {
  std::lock_guard lock(mutex_);
  debounce_.forget(key);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return;
  // A directory already removed took its watch with it; the kernel then refuses this, harmlessly.
  ::inotify_rm_watch(inotify_fd_, it->second);
  by_descriptor_.erase(it->second);
  by_key_.erase(it);
}

bool FileWatcher::watching(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return by_key_.contains(key);
}

utils::Result<void> FileWatcher::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return {};
  if (auto opened = open_descriptors(); !opened) return opened;
  thread_ = std::thread([this] { run(); });
  return {};
}

void FileWatcher::read_events() {
  alignas(struct inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(inotify_fd_, buffer, sizeof buffer);
    if (got <= 0) return;  // drained (EAGAIN), or nothing more to read
    const auto now = ChangeDebounce::Clock::now();
    std::lock_guard lock(mutex_);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if ((event->mask & kSaveEvents) == 0 || event->len == 0) continue;
      auto watch = by_descriptor_.find(event->wd);
      if (watch == by_descriptor_.end() || watch->second.name != event->name) continue;
      debounce_.note(watch->second.key, now);
    }
  }
}

void FileWatcher::run() {
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (auto next = debounce_.next_due()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - ChangeDebounce::Clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
      }
    }
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    if (fds[0].revents & POLLIN) read_events();
    std::vector<std::string> due;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      due = debounce_.take_due(ChangeDebounce::Clock::now());
    }
    for (const auto& key : due) on_change_(key);
  }
}

}  // namespace tty
