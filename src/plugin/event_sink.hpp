#pragma once
// Where back-end events ("shell-rx", "sftp-ts", "sync-data", "update-data") go. Callable from any
// thread and never blocks; producers pass values, the shell serialises each event once.
//
// A paced event (`emit_paced`) also says when the page has consumed it: the desktop shell runs
// `consumed` once every window's event entry has settled the batch that carried it (the page
// settles a terminal's output once its emulator has parsed it), or at once when no window can
// take it. That is how a terminal's output is paced end to end; it is not a command of the
// application, only the answer of the script that delivers the batch.
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plugin {

class EventSink {
 public:
  using Consumed = std::function<void()>;

  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, nlohmann::ordered_json payload) = 0;
  // `consumed` runs exactly once, on any thread (here, inside this call).
  // A sink without a consumer counts the event as consumed once emitted.
  virtual void emit_paced(const std::string& name, nlohmann::ordered_json payload, Consumed consumed) {
    emit(name, std::move(payload));
    if (consumed) consumed();
  }
};

// Records every event, for tests.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
    bool paced = false;
  };

  void emit(const std::string& name, nlohmann::ordered_json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({name, std::move(payload)});
  }

  // Consumed at once, as a page would that has parsed it all; `paced` says how it came.
  void emit_paced(const std::string& name, nlohmann::ordered_json payload, Consumed consumed) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({name, std::move(payload), true});
    }
    if (consumed) consumed();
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
