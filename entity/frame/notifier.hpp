#pragma once
// The data-changed notifier. Start-up registers one callback (the last-modified stamp, which keeps
// at most one stamp pending and never blocks); the entity hooks and the writing commands call
// notify_data_changed() after a write.
//
// notify_data_changed() calls the callback every time, from whatever thread it runs on, so no
// write goes unstamped; coalescing is the callback's business. It only refuses re-entry: a call
// made from inside the callback on the same thread returns at once. It never waits, never throws
// and never touches the database, so a hook may call it inside a transaction that holds the one
// connection.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace entity {

// One cell holding at most one callback; the first registration stays.
class DataChangedNotifier {
 public:
  // Later registrations are ignored.
  void set_callback(std::function<void()> callback);
  void notify() const noexcept;
  bool has_callback() const noexcept { return ready_.load(std::memory_order_acquire); }

 private:
  std::once_flag once_;
  std::function<void()> callback_;
  std::atomic<bool> ready_{false};
};

// The process-wide cell.
void set_data_changed_callback(std::function<void()> callback);
void notify_data_changed() noexcept;
// How many notify_data_changed() calls the process has seen, counted before the re-entry check,
// so a call that reached no callback counts too. An export compares it before and after, so it
// never clears the change mark over an edit that it did not carry.
std::uint64_t data_change_generation() noexcept;

}  // namespace entity
