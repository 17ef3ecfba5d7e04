#include "entity/frame/notifier.hpp"

namespace entity {
namespace {

// Set while this thread is inside a callback of any notifier.
thread_local bool inside_callback = false;

std::atomic<std::uint64_t> generation{0};

DataChangedNotifier& process_notifier() {
  static DataChangedNotifier notifier;
  return notifier;
}

}  // namespace

void DataChangedNotifier::set_callback(std::function<void()> callback) {
  if (!callback) return;
  std::call_once(once_, [&] {
    callback_ = std::move(callback);
    ready_.store(true, std::memory_order_release);
  });
}

void DataChangedNotifier::notify() const noexcept {
  if (!ready_.load(std::memory_order_acquire) || inside_callback) return;
  inside_callback = true;
  try {
    callback_();
  } catch (...) {
    // A failing stamp must not fail the write that already happened.
  }
  inside_callback = false;
}

void set_data_changed_callback(std::function<void()> callback) { process_notifier().set_callback(std::move(callback)); }

void notify_data_changed() noexcept {
  generation.fetch_add(1, std::memory_order_acq_rel);
  process_notifier().notify();
}

std::uint64_t data_change_generation() noexcept { return generation.load(std::memory_order_acquire); }

}  // namespace entity
