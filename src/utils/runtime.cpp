#include "utils/runtime.hpp"

#include <algorithm>
#include <thread>

namespace utils::runtime {

boost::asio::thread_pool& pool() {
  // At least four threads: handlers may block on the database or an SSH actor's future, and a
  // 2-core machine must still run the UI's concurrent polls.
  static boost::asio::thread_pool instance(std::max(4u, std::thread::hardware_concurrency()));
  return instance;
}

boost::asio::any_io_executor executor() { return pool().get_executor(); }

void post(std::function<void()> task) { boost::asio::post(pool(), std::move(task)); }

}  // namespace utils::runtime
