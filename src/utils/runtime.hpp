#pragma once
// The one asynchronous runtime: a Boost.Asio thread pool, created on first use, that runs every
// network loop (listeners, proxies, Telnet) and the work handed to it; the UI's commands run on the
// dispatcher's own pool (plugin::command_pool). Work here may block on the database; network work
// stays asynchronous so a small pool is never parked.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <future>
#include <type_traits>

namespace utils::runtime {

boost::asio::thread_pool& pool();
boost::asio::any_io_executor executor();

// Runs `task` on the pool and returns at once.
void post(std::function<void()> task);

// Runs `task` on the pool while the calling thread waits for its result (start-up and exit steps).
template <class F>
auto block_on(F&& task) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  std::packaged_task<R()> packaged(std::forward<F>(task));
  auto result = packaged.get_future();
  boost::asio::post(pool(), [&packaged] { packaged(); });
  return result.get();
}

}  // namespace utils::runtime
