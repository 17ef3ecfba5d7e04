#pragma once
// What newer defaults add to a stored settings row: the default hotkey actions it lacks, and the
// two nullable sections when they hold SQL NULL. Everything the user stored stays as it is.
#include <optional>

#include <nlohmann/json.hpp>

#include "service/config/default_config.hpp"
#include "service/config/records.hpp"
#include "utils/error.hpp"

namespace service::config {

// The columns to write; an empty member is left alone.
struct RowCompletion {
  // The whole completed table, only when an action was added (so a stored member order survives
  // otherwise).
  std::optional<nlohmann::ordered_json> hotkeys;
  std::optional<nlohmann::ordered_json> command_prompt;
  // Filled when the column is SQL NULL: with the default rules, or with SQL NULL again when the
  // defaults have none.
  std::optional<std::optional<nlohmann::ordered_json>> highlight;

  bool empty() const { return !hotkeys && !command_prompt && !highlight; }
};

// `stored` is the row's hotkey table as read. Fails when the defaults carry no hotkey table.
utils::Result<RowCompletion> complete_row(const TemConfig& defaults, HotkeyTable stored, bool command_prompt_is_null,
                                          bool highlight_is_null);

// Every switch of the command prompt on: what a new or completed row holds.
CommandPrompt all_on_command_prompt();

// Neither a synchronisation target nor automatic synchronisation chosen yet.
SyncSettings empty_sync_settings();

}  // namespace service::config
