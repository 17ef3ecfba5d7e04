#pragma once
// The built-in default configuration: a YAML text compiled into the program, holding the default
// hotkey table and highlight rules that a new (or incomplete) settings row receives.
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "service/config/records.hpp"
#include "utils/error.hpp"
#include "utils/json/json.hpp"

namespace service::config {

// The embedded text, byte for byte the asset default_config.yaml.
std::string_view default_config_text();

// The parsed default configuration. A field is absent when its key is missing or its value is a
// YAML null; `app` and `terminal` are never taken from it by the settings row.
struct TemConfig {
  std::optional<HotkeyTable> hotkeys;
  std::optional<App> app;
  std::optional<Terminal> terminal;
  std::optional<std::vector<Highlight>> highlight;
};

// Reads `text` as exactly one YAML document into a TemConfig, anew on every call. Writes a line of
// nineteen hyphens to `out` first and, after a successful read, one debug line for `hotkeys` and
// one for `highlight`; then sorts the rules stably by `order` (absent counts as 4294967295). On
// failure nothing more is written and no partial record is returned: the error carries the
// reader's text.
utils::Result<TemConfig> parse_default_config_text(std::string_view text, std::ostream& out);

// The embedded text, reported on standard output.
utils::Result<TemConfig> parse_default_config();

}  // namespace service::config
