#pragma once
// Installed font families, for the terminal font choice.
#include "utils/error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace service::system {

class FontList {
 public:
  virtual ~FontList() = default;
  // One display name per family, in the font source's own order (no sort, no de-duplication).
  virtual utils::Result<std::vector<std::string>> families() const = 0;
};

// Lists the families fontconfig knows. Each call loads a fresh configuration, so fonts installed
// while the program runs (and FONTCONFIG_FILE set by a test) are seen.
class FontconfigFontList final : public FontList {
 public:
  utils::Result<std::vector<std::string>> families() const override;
};

// One of a family's localized names: `names[i]` is tagged with `langs[i]` (fontconfig keeps the two
// lists aligned). Preference: the user's locale (`zh-cn`, then `zh`), then English (`en-us`, `en`),
// then the first name. An empty `names` yields an empty text.
std::string pick_family_name(const std::vector<std::string>& names, const std::vector<std::string>& langs,
                             std::string_view locale);

// The user's locale from LC_ALL, LC_MESSAGES or LANG (the first one set and not empty).
std::string user_locale();

}  // namespace service::system
