#pragma once
// One logging facade for the whole back end. Records carry a target (a module path such as "app",
// "app::ssh" or "Norvik::service"); only "app" and "app::…" at Info or above reach the daily file.
#include <fmt/format.h>

#include <string_view>

namespace utils::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Hands one record to the installed sink (the daily file) and to every test capture.
void write(std::string_view target, Level level, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(target, Level::Error, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(target, Level::Warn, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(target, Level::Info, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(target, Level::Debug, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace utils::log
