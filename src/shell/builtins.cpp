#include "shell/builtins.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "plugin/args.hpp"
#include "utils/log.hpp"

namespace shell {
namespace {

utils::Result<const Json*> present(const BuiltinCall& call, std::string_view name) {
  auto it = call.arguments.find(std::string(name));
  if (it == call.arguments.end() || it->is_null()) {
    return utils::fail(plugin::invalid_args_text(name, call.key, plugin::missing_key_reason(call.key, name)));
  }
  return &*it;
}

std::string wrong_type(const BuiltinCall& call, std::string_view name, const Json& value, std::string_view expected) {
  return plugin::invalid_args_text(name, call.key, fmt::format("invalid type: {}, expected {}", value.type_name(), expected));
}

}  // namespace

utils::Result<std::string> BuiltinCall::text(std::string_view name) const {
  auto value = present(*this, name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return utils::fail(wrong_type(*this, name, **value, "a string"));
  return (*value)->get<std::string>();
}

std::optional<std::string> BuiltinCall::optional_text(std::string_view name) const {
  auto it = arguments.find(std::string(name));
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> BuiltinCall::optional_bool(std::string_view name) const {
  auto it = arguments.find(std::string(name));
  if (it == arguments.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

utils::Result<Json> BuiltinCall::object(std::string_view name) const {
  auto value = present(*this, name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_object()) return utils::fail(wrong_type(*this, name, **value, "an object"));
  return **value;
}

std::string BuiltinCall::target_label() const { return optional_text("label").value_or(caller); }

void Builtins::add(std::string key, BuiltinHandler handler) {
  if (!table_.emplace(key, std::move(handler)).second) {
    std::fputs(fmt::format("built-in `{}` registered twice\n", key).c_str(), stderr);
    std::abort();
  }
}

const BuiltinHandler* Builtins::find(std::string_view key) const {
  auto it = table_.find(key);
  return it == table_.end() ? nullptr : &it->second;
}

std::vector<std::string> Builtins::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, handler] : table_) out.push_back(key);
  return out;
}

void run_builtin(const BuiltinHandler& handler, BuiltinCall& call) {
  auto internal = [&](std::string_view what) {
    auto text = fmt::format("command `{}` failed with an internal error", call.key);
    utils::log::error("app", "{}: {}", text, what);
    call.responder.reject(text);
  };
  try {
    handler(call);
  } catch (const utils::Error& error) {
    call.responder.reject(error.message);
  } catch (const std::exception& error) {
    internal(error.what());
  } catch (...) {
    internal("unknown exception");
  }
}

}  // namespace shell
