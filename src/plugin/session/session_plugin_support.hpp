#pragma once
// Shared by the session-tree plugins.
//
// logged(): a failed service call is written, as its text alone, as one Error record on "app" (the
// daily log) before the call rejects with that same text. Arguments and replies are never logged:
// they carry secrets.
//
// Record arguments are arg::record / arg::records (plugin/args.hpp): each is read from its own
// text by the strict reader, so a key given twice inside a record is refused there.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "plugin/args.hpp"
#include "plugin/dispatcher.hpp"
#include "utils/error.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace plugin::session_support {

template <class T>
utils::Result<T> logged(utils::Result<T> result) {
  if (!result) utils::log::write("app", utils::log::Level::Error, utils::log::one_line(result.error().message));
  return result;
}

}  // namespace plugin::session_support
