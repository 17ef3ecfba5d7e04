#pragma once
// A bounded multi-producer, single-consumer queue with close-on-drop ends, used for progress
// records: a full queue holds its sender back, a dropped receiver makes every send fail, and the
// receiver sees the end once the last sender is gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "utils/error.hpp"

namespace core::transfer {

inline constexpr const char* kChannelClosed = "channel closed";

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t c) : capacity(c == 0 ? 1 : c) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class BoundedSender {
 public:
  BoundedSender() = default;
  explicit BoundedSender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
  BoundedSender(const BoundedSender& other) : state_(other.state_) { attach(); }
  BoundedSender(BoundedSender&& other) noexcept : state_(std::move(other.state_)) {}
  BoundedSender& operator=(BoundedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BoundedSender() { detach(); }

  // Waits while the queue is full; fails with "channel closed" once the receiver is gone.
  utils::Result<void> send(T item) {
    if (!state_) return utils::fail(kChannelClosed);
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->receiver_alive || state_->items.size() < state_->capacity; });
    if (!state_->receiver_alive) return utils::fail(kChannelClosed);
    state_->items.push_back(std::move(item));
    lock.unlock();
    state_->changed.notify_all();
    return {};
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->changed.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class BoundedReceiver {
 public:
  explicit BoundedReceiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BoundedReceiver() { close(); }

  // The next item, or nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() { return recv_until(std::chrono::steady_clock::time_point::max()); }

  // As recv, but also nothing when `deadline` passes first.
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_until(lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; })) {
      return std::nullopt;
    }
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    lock.unlock();
    state_->changed.notify_all();
    return item;
  }

  // Drops the receiving end: queued items are discarded and later sends fail.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->items.clear();
    }
    state_->changed.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace core::transfer
