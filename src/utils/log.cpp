/*
 * Delivers each log message to the live captures and to a single file logger. write() offers the
 * message to the captures first, whatever its level or target, and only then applies the file
 * filter and looks for the installed logger. Until install() has succeeded, messages reach
 * captures alone. Captures and the installed logger have separate locks, and a Capture is
 * registered from its constructor to its destructor.
 */
#include "utils/log.hpp"

#include <algorithm>
#include <atomic>
#include <ostream>

#include "utils/logging/logging.hpp"

namespace utils::log {
namespace {

struct FileLogger {
  std::shared_ptr<spdlog::logger> logger;
  const time::Clock* clock;  // stamps the lines; lives as long as the process
};

// Namespace-scope and constant-initialised, so they exist before any code can log and outlive
// the runtime's threads at exit.
const time::SystemClock system_clock;
std::mutex installed_mutex;
std::shared_ptr<const FileLogger> installed;

std::mutex captures_mutex;
std::vector<Capture*> captures;
// Follows the size of captures and changes only under captures_mutex; reading it lets write() skip
// that lock when nobody captures.
std::atomic<int> capture_count{0};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::err;
}

}  // namespace

void write(std::string_view target, Level level, std::string_view message) {
  if (capture_count.load(std::memory_order_acquire) > 0) {
    // Held during the calls to add(), so no capture can be destroyed meanwhile: its destructor
    // needs this lock too.
    std::lock_guard lock(captures_mutex);
    for (Capture* capture : captures) capture->add(target, level, message);
  }
  if (!logging::reaches_file(target, level)) return;

  std::shared_ptr<const FileLogger> file;
  {
    // Only the pointer is copied under the lock. Logging then runs outside it, so slow output does
    // not block other threads here, and the copy keeps the logger alive.
    std::lock_guard lock(installed_mutex);
    file = installed;
  }
  if (!file) return;
  const DateTime now = file->clock->now();
  // The line carries the installed clock's time in whole seconds, not the time spdlog would take
  // itself.
  const auto stamp = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(now.unix_seconds())));
  file->logger->log(stamp, spdlog::source_loc{}, to_spdlog(level),
                    spdlog::string_view_t(message.data(), message.size()));
}

bool enabled(std::string_view target, Level level) {
  // A capture takes everything, so any live one makes all targets and levels enabled.
  if (capture_count.load(std::memory_order_acquire) > 0) return true;
  if (!logging::reaches_file(target, level)) return false;
  std::lock_guard lock(installed_mutex);
  return installed != nullptr;
}

Result<void> init_logging() {
  return logging::init_logging(system_clock);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

std::ostream& operator<<(std::ostream& out, const Record& record) {
  return out << '{' << record.target << ' ' << level_name(record.level) << " \"" << record.message << "\"}";
}

Capture::Capture() {
  std::lock_guard lock(captures_mutex);
  captures.push_back(this);
  capture_count.fetch_add(1, std::memory_order_release);
}

Capture::~Capture() {
  std::lock_guard lock(captures_mutex);
  captures.erase(std::find(captures.begin(), captures.end(), this));
  capture_count.fetch_sub(1, std::memory_order_release);
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> Capture::messages(std::string_view target, Level level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const Record& record : records_) {
    if (record.target == target && record.level == level) found.push_back(record.message);
  }
  return found;
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void Capture::add(std::string_view target, Level level, std::string_view message) {
  std::lock_guard lock(mutex_);
  // Copies both texts, as the views need only last for the call to write().
  records_.push_back(Record{std::string(target), level, std::string(message)});
}

}  // namespace utils::log

namespace utils::logging {

bool reaches_file(std::string_view target, log::Level level) {
  if (level < log::Level::Info) return false;
  // "app" and "app::net" pass; "application" does not.
  return target == "app" || target.starts_with("app::");
}

// Keeps only the clock's address, so the clock must outlive all logging. A second call fails and
// leaves the first logger in place.
Result<void> install(std::shared_ptr<spdlog::logger> logger, const time::Clock& clock) {
  auto file = std::make_shared<const log::FileLogger>(log::FileLogger{std::move(logger), &clock});
  std::lock_guard lock(log::installed_mutex);
  if (log::installed) return fail("a logger is already installed");
  log::installed = std::move(file);
  return {};
}

}  // namespace utils::logging
