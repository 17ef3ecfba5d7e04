#pragma once
// How a command that waits on the maker's servers answers: a failure is one Error line on "app"
// with the text alone, then the rejection with that text. Arguments and replies are never logged:
// they carry tokens. The account and the synchronisation commands share it.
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
      utils::log::write("app", utils::log::Level::Error, result.error().message);
      return shared->reject(Json(result.error().message));
    }
    shared->resolve(std::move(*result));
  };
}

}  // namespace plugin::cloud_answer
