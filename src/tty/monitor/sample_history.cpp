#include "tty/monitor/sample_history.hpp"

#include <mutex>
#include <optional>

namespace tty::monitor {

void SampleHistory::push(SystemInfo sample) {
  std::optional<SystemInfo> dropped;
  {
    std::unique_lock lock(mutex_);
    if (samples_.size() >= kSampleHistoryLimit) {
      dropped.emplace(std::move(samples_.front()));
      samples_.pop_front();
    }
    samples_.push_back(std::move(sample));
  }
}

std::size_t SampleHistory::size() const {
  std::shared_lock lock(mutex_);
  return samples_.size();
}

}  // namespace tty::monitor
