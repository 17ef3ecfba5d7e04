#pragma once
// A first-come-first-served lock for coroutines: a waiter parks no thread, and each is resumed on
// its own executor in the order it asked. The plain mutex guards only the waiter queue, so the lock
// can be taken from any io_context (the runtime's pool, a container shell's own loop).
//
//   co_await lock.async_lock(boost::asio::use_awaitable);
//   AsyncLock::Guard held(lock);        // unlocks when it goes, on every path
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace core::docker {

class AsyncLock {
 public:
  template <class Token>
  auto async_lock(Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this](auto handler) {
          using Handler = decltype(handler);
          auto shared = std::make_shared<Handler>(std::move(handler));
          auto resume = [shared] {
            auto executor = boost::asio::get_associated_executor(*shared);
            boost::asio::post(executor, std::move(*shared));
          };
          std::unique_lock guard(mutex_);
          if (!held_) {
            held_ = true;
            guard.unlock();
            resume();
            return;
          }
          waiters_.emplace_back(std::move(resume));
        },
        token);
  }

  void unlock() {
    std::unique_lock guard(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    guard.unlock();
    next();  // the lock passes straight to the next waiter
  }

  class Guard {
   public:
    explicit Guard(AsyncLock& lock) : lock_(&lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (auto* lock = std::exchange(lock_, nullptr)) lock->unlock();
    }

   private:
    AsyncLock* lock_;
  };

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace core::docker
