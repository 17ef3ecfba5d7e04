#pragma once
// Saves of single local files, told apart by a key, each reported once it has been quiet for a
// while. One inotify descriptor and one thread that sleeps in poll until the kernel reports an
// event, a quiet period ends or the watcher stops: nothing wakes while nothing happens.
//
// A save counts when the file of the watched name is written and closed, or when another file is
// renamed over it (most editors save that way). Only the watched name counts: an editor's swap,
// backup and lock files beside it, and anything in a subdirectory, are no saves.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "utils/error.hpp"

namespace tty {

// Which keys have been quiet long enough; times are given, so it is tested without waiting.
class ChangeDebounce {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ChangeDebounce(Clock::duration quiet) : quiet_(quiet) {}
  // A change of `key` at `at`: its quiet period starts again.
  void note(const std::string& key, Clock::time_point at);
  void forget(const std::string& key);
  // The keys whose quiet period has ended by `now`, taken out, in key order.
  std::vector<std::string> take_due(Clock::time_point now);
  // When the next quiet period ends; nothing while no change is pending.
  std::optional<Clock::time_point> next_due() const;

 private:
  Clock::duration quiet_;
  std::map<std::string, Clock::time_point> due_;
};

class FileWatcher {
 public:
  using Changed = std::function<void(const std::string& key)>;

  // `on_change` runs on the watcher's thread, one key at a time; it must not block for long.
  explicit FileWatcher(Changed on_change, std::chrono::milliseconds quiet = std::chrono::seconds(2));
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches saves of `dir`/`name`, reported under `key`. Fails with "cannot watch the local copy: "
  // and the system's text (the watch limit reached, a directory that is gone).
  utils::Result<void> watch(const std::string& key, const std::string& dir, const std::string& name);
  // Stops watching `key`; a pending report of it is dropped.
  void unwatch(const std::string& key);
  // Starts the thread once; watches added before are reported from then on.
  utils::Result<void> start();
  bool watching(const std::string& key) const;

 private:
  struct Watch {
    std::string key;
    std::string name;
  };
  utils::Result<void> open_descriptors();  // under mutex_
  void run();
  void read_events();

  Changed on_change_;
  mutable std::mutex mutex_;  // the maps, the debounce and the descriptors; never held across on_change_
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  bool stopping_ = false;
  std::map<int, Watch> by_descriptor_;
  std::map<std::string, int> by_key_;
  ChangeDebounce debounce_;
  std::thread thread_;
};

}  // namespace tty
