#pragma once
// The shortcut-command form the UI saves, and one command as its edit form reads it back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace module {

struct Shortcut_Cmd_Dto {  // NOLINT: the record's name in the reader's messages
  std::string name;
  std::optional<std::string> desc;
  std::string cmd;
  std::optional<nlohmann::ordered_json> args;  // never looked into here
  std::optional<std::vector<std::string>> groups;  // group names (type ShortcutCmd)
  std::optional<std::string> source_url;
  std::optional<std::int16_t> order;

  bool operator==(const Shortcut_Cmd_Dto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Shortcut_Cmd_Dto", field("name", &Shortcut_Cmd_Dto::name),
                               field("desc", &Shortcut_Cmd_Dto::desc), field("cmd", &Shortcut_Cmd_Dto::cmd),
                               field("args", &Shortcut_Cmd_Dto::args), field("groups", &Shortcut_Cmd_Dto::groups),
                               field("source_url", &Shortcut_Cmd_Dto::source_url),
                               field("order", &Shortcut_Cmd_Dto::order));
  }
};

struct ShortcutCmdDto {
  std::string id;
  std::string name;
  std::optional<std::string> desc;
  std::string cmd;
  std::optional<nlohmann::ordered_json> args;
  std::optional<std::int16_t> order;
  std::optional<nlohmann::ordered_json> match_args;  // always null in replies
  std::optional<std::vector<std::string>> groups;
  std::optional<std::string> source_url;

  bool operator==(const ShortcutCmdDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("ShortcutCmdDto", field("id", &ShortcutCmdDto::id), field("name", &ShortcutCmdDto::name),
                               field("desc", &ShortcutCmdDto::desc), field("cmd", &ShortcutCmdDto::cmd),
                               field("args", &ShortcutCmdDto::args), field("order", &ShortcutCmdDto::order),
                               field("matchArgs", &ShortcutCmdDto::match_args),
                               field("groups", &ShortcutCmdDto::groups),
                               field("source_url", &ShortcutCmdDto::source_url));
  }
};

}  // namespace module
