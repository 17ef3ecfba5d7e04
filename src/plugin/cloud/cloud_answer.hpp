#pragma once
// How a command that waits on the maker's servers answers: a failure is one Error line on "app"
// with the text alone, then the rejection with that text. Arguments and replies are never logged:
// they carry tokens. The account and the synchronisation commands share it.
#include <functional>
#include <memory>
#include <utility>

#include "plugin/dispatcher.hpp"
#include "service/cloud/server_service.hpp"
#include "utils/log.hpp"

namespace plugin::cloud_answer {

inline service::server_service::Answer answer_to(Responder responder) {
  auto shared = std::make_shared<Responder>(std::move(responder));
  return [shared](utils::Result<nlohmann::ordered_json> result) {
    if (!result) {
      utils::log::write("app", utils::log::Level::Error, utils::log::one_line(result.error().message));
      return shared->reject(Json(result.error().message));
    }
    shared->resolve(std::move(*result));
  };
}

// The same for a call that answers nothing but its success: the reply is null.
inline std::function<void(utils::Result<void>)> answer_done(Responder responder) {
  return [done = answer_to(std::move(responder))](utils::Result<void> outcome) {
    if (!outcome) return done(std::unexpected(std::move(outcome.error())));
    done(Json());
  };
}

}  // namespace plugin::cloud_answer
