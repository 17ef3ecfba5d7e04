#include "utils/logging/purge.hpp"

#include <system_error>

namespace utils::logging {
namespace {

constexpr std::int64_t kRetentionSeconds = 604'800;

std::optional<unsigned> digits(std::string_view text) {
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

std::string log_file_name(const DateTime& at) { return time::format_local_date(at) + ".log"; }

std::optional<time::CivilDate> log_file_date(std::string_view file_name) {
  // Plain ASCII digits and hyphens are all a dated name can hold, so any other byte (and with it
  // every name that is not valid UTF-8) is refused below.
  constexpr std::string_view kSuffix = ".log";
  if (file_name.size() < kSuffix.size() || !file_name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view date = file_name.substr(0, file_name.size() - kSuffix.size());
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const auto year = digits(date.substr(0, 4));
  const auto month = digits(date.substr(5, 2));
  const auto day = digits(date.substr(8, 2));
  if (!year || !month || !day || !time::is_valid_date(*year, *month, *day)) return std::nullopt;
  return time::CivilDate{*year, *month, *day};
}

void purge_old_logs(const std::filesystem::path& dir, const DateTime& now) {
  const DateTime week_ago = DateTime::from_unix_seconds(now.unix_seconds() - kRetentionSeconds);
  const std::int64_t cutoff = time::days_from_civil(time::to_local_fields(week_ago).date);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    std::error_code entry_ec;
    if (!std::filesystem::is_regular_file(path, entry_ec)) continue;  // follows links
    const auto date = log_file_date(path.filename().native());
    if (!date || time::days_from_civil(*date) >= cutoff) continue;
    std::filesystem::remove(path, entry_ec);
  }
}

}  // namespace utils::logging
