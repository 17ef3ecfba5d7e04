#include "service/config/row_completion.hpp"

#include "service/config/texts.hpp"

namespace service::config {

CommandPrompt all_on_command_prompt() { return CommandPrompt{true, true, true, true, true}; }

SyncSettings empty_sync_settings() { return SyncSettings{}; }

utils::Result<RowCompletion> complete_row(const TemConfig& defaults, HotkeyTable stored, bool command_prompt_is_null,
                                          bool highlight_is_null) {
  std::optional<nlohmann::ordered_json> default_highlight;
  if (defaults.highlight) default_highlight = utils::json::to_value(*defaults.highlight);
  if (!defaults.hotkeys) return utils::fail(std::string(kNoDefaultHotkeys));

  bool added = false;
  for (const auto& [action, chords] : *defaults.hotkeys) {
    // An action the user has keeps its chords, even an empty list.
    if (stored.try_emplace(action, chords).second) added = true;
  }

  RowCompletion completion;
  if (added) completion.hotkeys = utils::json::to_value(stored);
  if (command_prompt_is_null) completion.command_prompt = utils::json::to_value(all_on_command_prompt());
  if (highlight_is_null) completion.highlight = std::move(default_highlight);
  return completion;
}

}  // namespace service::config
