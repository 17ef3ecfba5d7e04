#pragma once
// `config`: the settings row. Each section is stored whole as a JSON value; the typed records
// behind them (App, Terminal, Highlight, CommandPrompt, SyncSettings, the hotkeys map) and the
// built-in defaults of App and Terminal live here too.
//
// SQL NULL and JSON null differ in a JSON column: NULL is an absent field, the stored text `null`
// a present null value that is written back as `null`. The JSON form writes both as null and reads
// null as absent. `env_id` is optional here but NOT NULL DEFAULT '1' in the schema: not set on
// insert it stores "1", set to null it is refused.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "entity/entity.hpp"
#include "utils/json/json.hpp"

namespace entity::entities::config {

struct Model {
  std::string id;
  nlohmann::ordered_json terminal;
  nlohmann::ordered_json hotkeys;
  nlohmann::ordered_json app;
  std::optional<nlohmann::ordered_json> highlight;
  std::optional<std::string> env_id;
  std::optional<nlohmann::ordered_json> command_prompt;
  std::optional<nlohmann::ordered_json> sync_settings;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("config",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("terminal", &Model::terminal),
                        column("hotkeys", &Model::hotkeys),
                        column("app", &Model::app),
                        column("highlight", &Model::highlight),
                        column("env_id", &Model::env_id),
                        column("command_prompt", &Model::command_prompt),
                        column("sync_settings", &Model::sync_settings),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

// Logs the save and notifies that data changed.
Model after_save(Model model, bool insert);

// ---- sections ----

struct App {
  std::string language;
  bool enable_auto_update = false;
  bool enable_analysis = false;
  bool operator==(const App&) const = default;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("App",
                               field("language", &App::language),
                               field("enableAutoUpdate", &App::enable_auto_update),
                               field("enableAnalysis", &App::enable_analysis));
  }
};

struct Terminal {
  std::string frontend;
  std::int32_t font_size = 0;
  std::string font_family;
  std::int32_t font_weight = 0;
  std::int32_t bold_font_weight = 0;
  std::optional<std::string> fallback_font;
  std::int32_t line_padding = 0;
  bool bracketed_paste = false;
  bool ligatures = false;
  std::string cursor;
  bool cursor_blink = false;
  bool show_tab_profile_icon = false;
  bool paste_on_middle_click = false;
  bool copy_on_select = false;
  bool warn_on_multi_line_paste = false;
  bool scroll_on_input = false;
  std::optional<std::string> word_separator;
  bool trim_whitespace_and_newlines_on_paste = false;
  bool draw_bold_text_in_bright_colors = false;
  std::int32_t scrollback_lines = 0;
  std::int32_t minimum_contrast_ratio = 0;
  bool sixel_graphics_support = false;
  bool use_alt_as_meta_key = false;
  bool copy_with_formatting = false;
  std::string bell;
  bool restore_terminal_tabs_on_app_start = false;
  std::optional<std::string> ftp_default_editor;

  bool operator==(const Terminal&) const = default;
  static constexpr auto json_record() {
    using utils::json::field;
    using T = Terminal;
    return utils::json::record("Terminal",
                               field("frontend", &T::frontend),
                               field("fontSize", &T::font_size),
                               field("fontFamily", &T::font_family),
                               field("fontWeight", &T::font_weight),
                               field("boldFontWeight", &T::bold_font_weight),
                               field("fallbackFont", &T::fallback_font),
                               field("linePadding", &T::line_padding),
                               field("bracketedPaste", &T::bracketed_paste),
                               field("ligatures", &T::ligatures),
                               field("cursor", &T::cursor),
                               field("cursorBlink", &T::cursor_blink),
                               field("showTabProfileIcon", &T::show_tab_profile_icon),
                               field("pasteOnMiddleClick", &T::paste_on_middle_click),
                               field("copyOnSelect", &T::copy_on_select),
                               field("warnOnMultiLinePaste", &T::warn_on_multi_line_paste),
                               field("scrollOnInput", &T::scroll_on_input),
                               field("wordSeparator", &T::word_separator),
                               field("trimWhitespaceAndNewlinesOnPaste", &T::trim_whitespace_and_newlines_on_paste),
                               field("drawBoldTextInBrightColors", &T::draw_bold_text_in_bright_colors),
                               field("scrollbackLines", &T::scrollback_lines),
                               field("minimumContrastRatio", &T::minimum_contrast_ratio),
                               field("sixelGraphicsSupport", &T::sixel_graphics_support),
                               field("useAltAsMetaKey", &T::use_alt_as_meta_key),
                               field("copyWithFormatting", &T::copy_with_formatting),
                               field("bell", &T::bell),
                               field("restoreTerminalTabsOnAppStart", &T::restore_terminal_tabs_on_app_start),
                               field("ftpDefaultEditor", &T::ftp_default_editor));
  }
};

struct Highlight {
  std::string regular;
  std::optional<std::string> font_color;
  std::optional<std::string> background_color;
  std::optional<std::uint32_t> order;
  std::optional<std::string> remark;
  bool status = false;

  bool operator==(const Highlight&) const = default;
  static constexpr auto json_record() {
    using utils::json::field;
    using T = Highlight;
    return utils::json::record("Highlight",
                               field("regular", &T::regular),
                               field("fontColor", &T::font_color),
                               field("backgroundColor", &T::background_color),
                               field("order", &T::order),
                               field("remark", &T::remark),
                               field("status", &T::status));
  }
};

struct CommandPrompt {
  std::optional<bool> historical_command_prompt;
  std::optional<bool> dir_prompt;
  std::optional<bool> shortcut_cmd_prompt;
  std::optional<bool> cmd_prompt;
  std::optional<bool> smart_box;

  bool operator==(const CommandPrompt&) const = default;
  static constexpr auto json_record() {
    using utils::json::field;
    using T = CommandPrompt;
    return utils::json::record("CommandPrompt",
                               field("historicalCommandPrompt", &T::historical_command_prompt),
                               field("dirPrompt", &T::dir_prompt),
                               field("shortcutCmdPrompt", &T::shortcut_cmd_prompt),
                               field("cmdPrompt", &T::cmd_prompt),
                               field("smartBox", &T::smart_box));
  }
};

struct SyncSettings {
  std::optional<std::int32_t> sync_type;  // 0 cloud service, 1 local folder, 2 WebDAV
  std::optional<bool> auto_sync_enabled;

  bool operator==(const SyncSettings&) const = default;
  static constexpr auto json_record() {
    using utils::json::field;
    using T = SyncSettings;
    return utils::json::record(
        "SyncSettings", field("syncType", &T::sync_type), field("autoSyncEnabled", &T::auto_sync_enabled));
  }
};

// Action name to key chords; written in the map's byte order, a repeated action keeping its last
// array.
using Hotkeys = std::map<std::string, std::vector<std::string>>;

// The default Terminal section.
Terminal default_config_model();
// The default App section.
App default_config_language();
// A new id for a settings row: a random UUID v4 text.
std::string config_to_string();

}  // namespace entity::entities::config
