#pragma once
// Where back-end events ("shell-rx", "sftp-ts", "sync-data", "update-data") go. Callable from any
// thread and never blocks; producers pass values, the shell serialises each event once.
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plugin {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, nlohmann::ordered_json payload) = 0;
};

// Records every event, for tests.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };

  void emit(const std::string& name, nlohmann::ordered_json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({name, std::move(payload)});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace plugin
