/*
 * Asks fontconfig for the family names of the fonts it knows and reduces each result to one name
 * in the user's language. families() reads the locale once, then for each listed pattern pulls the
 * names and their language tags with strings_of and lets pick_family_name choose between them. The
 * fontconfig objects sit in unique_ptrs with matching deleters, so each early error return frees
 * what was already made.
 */
#include "service/system/font_list.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace service::system {
namespace {

struct ConfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDeleter {
  void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

// Folds ASCII only, so the result doesn't depend on the process's C locale; bytes of 0x80 and
// above pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

// "zh_CN.UTF-8@euro" → {"zh-cn", "zh"}: fontconfig tags names with RFC 3066 style languages.
std::vector<std::string> locale_languages(std::string_view locale) {
  // Cuts at whichever of '.' or '@' comes first; with neither, find_first_of gives npos and the
  // whole text stays.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag = lower(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  std::vector<std::string> out{tag};
  // A tag with no dash, such as "de", stands alone; "pt-br" is followed by "pt".
  if (auto dash = tag.find('-'); dash != std::string::npos && dash > 0) out.push_back(tag.substr(0, dash));
  return out;
}

std::vector<std::string> strings_of(FcPattern* pattern, const char* object) {
  std::vector<std::string> out;
  FcChar8* value = nullptr;
  // Walks the value index until fontconfig reports anything but a match. The pointer belongs to
  // the pattern, so each string is copied.
  for (int i = 0; FcPatternGetString(pattern, object, i, &value) == FcResultMatch; ++i) {
    out.emplace_back(reinterpret_cast<const char*>(value));
  }
  return out;
}

}  // namespace

std::string pick_family_name(const std::vector<std::string>& names, const std::vector<std::string>& langs,
                             std::string_view locale) {
  if (names.empty()) return {};
  std::vector<std::string> wanted = locale_languages(locale);
  wanted.push_back("en-us");
  wanted.push_back("en");
  // Wanted languages form the outer loop, so preference beats list order: with langs {"en",
  // "zh-cn"} and locale "zh_CN.UTF-8", "zh-cn" is tried first and names[1] wins.
  for (const auto& want : wanted) {
    for (std::size_t i = 0; i < names.size() && i < langs.size(); ++i) {
      if (lower(langs[i]) == want) return names[i];
    }
  }
  return names.front();
}

std::string user_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return {};
}

utils::Result<std::vector<std::string>> FontconfigFontList::families() const {
  std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
  if (!config) return utils::fail("failed to access source");
  std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr));
  if (!pattern || !objects) return utils::fail("failed to access source");
  std::unique_ptr<FcFontSet, FontSetDeleter> fonts(FcFontList(config.get(), pattern.get(), objects.get()));
  if (!fonts) return utils::fail("failed to access source");

  const std::string locale = user_locale();
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(fonts->nfont));
  for (int i = 0; i < fonts->nfont; ++i) {
    auto names = strings_of(fonts->fonts[i], FC_FAMILY);
    if (names.empty()) continue;  // a font without a family name has nothing to be chosen by
    out.push_back(pick_family_name(names, strings_of(fonts->fonts[i], FC_FAMILYLANG), locale));
  }
  return out;
}

}  // namespace service::system
