#pragma once
// The stop of the work a thread runs for its owner: a pool that can be stopped sets it on each of
// its threads, and a blocking wait deep below (a connect, say) that was given no stop of its own
// ends when that pool is stopped, so stopping the pool never waits for a peer that does not answer.
//
//   utils::StopScope scope(source.get_token());   // this thread's work now stops with `source`
//   ... connect_ssh(param, false) ...              // gives up once source.request_stop() runs
#include <stop_token>

namespace utils {

// The stop set for the calling thread, or one that never stops.
std::stop_token current_stop();

// Sets the calling thread's stop while it lives; the one before comes back after.
class StopScope {
 public:
  explicit StopScope(std::stop_token stop);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace utils
