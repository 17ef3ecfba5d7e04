#pragma once
// The settings service's own failure texts; the UI shows them as they are.
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace service::config {

inline constexpr std::string_view kNoSettingsRow = "settings row not found";
inline constexpr std::string_view kNoDefaultHotkeys = "the default configuration has no hotkeys";
inline constexpr std::string_view kWebdavPasswordUnreadable = "failed to decrypt the WebDAV password";
inline constexpr std::string_view kStampFailedPrefix = "更新 base_setup last_modified_time 失败: ";

// A nullable section that holds SQL NULL where a record is needed.
inline std::string empty_section_text(std::string_view column) {
  return fmt::format("settings section `{}` is empty", column);
}

}  // namespace service::config
