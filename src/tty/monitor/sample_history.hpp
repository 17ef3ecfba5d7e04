#pragma once
// The newest samples of one monitored terminal, shared by the terminal and its sampler. The
// sampler is the only writer; the summary and the charts read under the shared lock.
#include <cstddef>
#include <deque>
#include <functional>
#include <shared_mutex>

#include "tty/monitor/system_info.hpp"

namespace tty::monitor {

inline constexpr std::size_t kSampleHistoryLimit = 60;

class SampleHistory {
 public:
  // Appends the sample, dropping the oldest once the limit is reached. The dropped sample is freed
  // after the lock is released, so a reader on the UI thread never waits on that.
  void push(SystemInfo sample);

  // Runs `read` over the samples, oldest first, under the shared lock.
  template <class F>
  auto read(F&& read) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(read)(static_cast<const std::deque<SystemInfo>&>(samples_));
  }

  std::size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::deque<SystemInfo> samples_;
};

}  // namespace tty::monitor
