#pragma once
// Calls a dispatcher the way the shell does and waits (with a limit) for the answer.
#include "plugin/dispatcher.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvik_test {

struct Answer {
  plugin::Responder::Outcome outcome;
  plugin::Json value;
  std::thread::id thread;  // where the answer was given

  bool resolved() const { return outcome == plugin::Responder::Outcome::resolved; }
  bool rejected() const { return outcome == plugin::Responder::Outcome::rejected; }
};

// Collects every answer given to one call, so a second answer would show. The answers outlive this
// object while a responder still holds them.
class PendingCall {
 public:
  plugin::Responder responder(const std::string& name) {
    return plugin::Responder(name, [shared = shared_](plugin::Responder::Outcome outcome, plugin::Json value) {
      std::lock_guard lock(shared->mutex);
      shared->answers.push_back({outcome, std::move(value), std::this_thread::get_id()});
      shared->changed.notify_all();
    });
  }

  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->changed.wait_for(lock, limit, [this] { return !shared_->answers.empty(); })) return std::nullopt;
    return shared_->answers.front();
  }

  std::vector<Answer> answers() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->answers;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// One call: invoke, reject unknown names as the shell does, wait for the answer.
inline std::optional<Answer> call(plugin::Dispatcher& dispatcher, const std::string& name, plugin::Payload payload,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  PendingCall pending;
  plugin::Invocation invocation{name, std::move(payload), pending.responder(name)};
  if (!dispatcher.invoke(invocation)) {
    invocation.responder.reject(plugin::Json(plugin::Dispatcher::not_found_text(name)));
  }
  return pending.wait(limit);
}

inline std::optional<Answer> call(plugin::Dispatcher& dispatcher, const std::string& name, const std::string& json,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return call(dispatcher, name, plugin::JsonText{json}, limit);
}

}  // namespace norvik_test
