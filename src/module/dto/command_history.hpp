#pragma once
// The records of the command history and of completion: a line to record, a ranked history entry,
// one completion suggestion (shared by every source), and a typed line split into its words.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"

namespace module {

// One line to record for a session. Its log form names the fields in snake case.
struct AddHistoryCmdDTO {
  std::string cmd;
  std::string type;  // "1" typed in a terminal, "0" imported from the remote history
  std::string session_id;

  bool operator==(const AddHistoryCmdDTO&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("AddHistoryCmdDTO", field("cmd", &AddHistoryCmdDTO::cmd),
                               field("type", &AddHistoryCmdDTO::type),
                               field("sessionId", &AddHistoryCmdDTO::session_id));
  }
};

// `AddHistoryCmdDTO { cmd: "…", type: "…", session_id: "…" }`
std::string debug_form(const AddHistoryCmdDTO& dto);

// One distinct history line with how often and how recently (highest position) it was used.
struct HistoryCmdStat {
  std::string cmd;
  std::int64_t count = 0;
  std::int64_t max_index = 0;
};

// One suggestion. `value` is what duplicates are dropped on; `desc` is written null when absent.
struct CompletionItem {
  std::string label;
  std::string value;
  std::string type;  // HISTORY_CMD, SHORTCUT_CMD, CMD, DIR_PATH, FILE_PATH, unknown
  std::optional<std::string> desc;

  bool operator==(const CompletionItem&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("CompletionItem", field("label", &CompletionItem::label),
                               field("value", &CompletionItem::value), field("type", &CompletionItem::type),
                               field("desc", &CompletionItem::desc));
  }
};

inline constexpr const char* kHistoryCmdType = "HISTORY_CMD";
inline constexpr const char* kShortcutCmdType = "SHORTCUT_CMD";
inline constexpr const char* kCmdType = "CMD";
inline constexpr const char* kDirPathType = "DIR_PATH";
inline constexpr const char* kFilePathType = "FILE_PATH";
inline constexpr const char* kUnknownPathType = "unknown";

// A typed line read for the command dictionary: the word completed at command level, the command
// path before it (words joined by single blanks), and the words from the first option on.
struct ParsedCommand {
  std::string cmd;
  std::optional<std::string> p_cmd;
  std::optional<std::vector<std::string>> options;  // never an empty list

  bool operator==(const ParsedCommand&) const = default;
};

}  // namespace module
