#pragma once
// The shell's own operations the pages call ("plugin:window|minimize", "plugin:fs|read_file", …),
// by key. A handler runs on the main thread and answers through the call's responder, at once or
// later from any thread (long work goes to the runtime).
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/dispatcher.hpp"
#include "utils/error.hpp"

namespace shell {

using Json = nlohmann::ordered_json;

struct BuiltinCall {
  std::string key;
  std::string caller;  // label of the window the call came from
  Json arguments;      // always an object
  plugin::Responder responder;

  // Argument readers; a failure carries the invalid-arguments text naming the key.
  utils::Result<std::string> text(std::string_view name) const;
  std::optional<std::string> optional_text(std::string_view name) const;
  std::optional<bool> optional_bool(std::string_view name) const;
  utils::Result<Json> object(std::string_view name) const;
  // The window a window command is about: `label` when given, else the caller.
  std::string target_label() const;
};

using BuiltinHandler = std::function<void(BuiltinCall&)>;

class Builtins {
 public:
  // A key added twice is a programming error and aborts.
  void add(std::string key, BuiltinHandler handler);
  const BuiltinHandler* find(std::string_view key) const;
  std::vector<std::string> keys() const;

 private:
  std::map<std::string, BuiltinHandler, std::less<>> table_;
};

// Runs `handler` and makes sure the call is answered even when it throws.
void run_builtin(const BuiltinHandler& handler, BuiltinCall& call);

}  // namespace shell
