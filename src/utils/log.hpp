#pragma once
// One logging facade for the whole back end. Records carry a target (a module path such as "app",
// "app::ssh" or "Norvik::service"); only "app" and "app::…" at Info or above reach the daily file.
#include <fmt/format.h>

#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace utils::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Hands one record to the installed sink (the daily file) and to every test capture.
void write(std::string_view target, Level level, std::string_view message);

// Whether a record of this target and level would reach anything (the file or a test capture), so
// a caller can skip building a costly message that nobody receives.
bool enabled(std::string_view target, Level level);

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

// Text that came from elsewhere (a server's reply, a remote command's output) as it goes into a
// record: one line, every control escaped, so it can neither break the record into lines nor
// forge one, nor reach the terminal of whoever reads the file. A backslash, line feed, carriage
// return and tab are written `\\`, `\n`, `\r`, `\t`; other C0 controls, DEL and bytes that are no
// UTF-8 `\xHH`; C1 controls, the line and paragraph separators and the invisible marks
// `\u{HHHH}`. Past kOneLineLimit bytes the text is cut at a character and says how much was left
// out.
inline constexpr std::size_t kOneLineLimit = 2048;
std::string one_line(std::string_view text);

// Opens today's file in `<home>/logs` (after removing files older than a week) and installs it as
// the destination of "app" records. Until it succeeds every record is dropped. Once per process:
// a second call fails when it tries to install.
utils::Result<void> init_logging();

struct Record {
  std::string target;
  Level level;
  std::string message;

  bool operator==(const Record&) const = default;
};

std::string_view level_name(Level level);
std::ostream& operator<<(std::ostream& out, const Record& record);

// For tests: sees every record written while it is alive, whatever its target or level and whether
// or not a logger is installed, so module-path records can be asserted too.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Messages of one target at one level, in the order they were written.
  std::vector<std::string> messages(std::string_view target, Level level) const;
  void clear();

 private:
  friend void write(std::string_view target, Level level, std::string_view message);
  void add(std::string_view target, Level level, std::string_view message);

  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace utils::log
