/*
 * Builds the file name of a new snapshot and turns names found in a folder or a listing back into
 * an osType and a time. Both name parsers cut the name down to its stamp and leave the strict
 * check to parse_file_stamp, so they differ only in how they treat the text around it.
 * SnapshotPicker then takes the parsed names one at a time and keeps two running maxima, so no
 * list is stored or sorted.
 */
#include "service/sync/snapshot_names.hpp"

#include <tuple>

#include "service/sync/snapshot.hpp"

namespace service::sync {
namespace {

constexpr std::string_view kPrefix = "Norvik-";
constexpr std::string_view kSuffix = ".json";

// Ordered from year down to second, so the tuple comparison is a chronological one.
auto civil_key(const utils::time::CivilDateTime& t) {
  return std::make_tuple(t.date.year, t.date.month, t.date.day, t.hour, t.minute, t.second);
}

bool later(const utils::time::CivilDateTime& a, const utils::time::CivilDateTime& b) {
  return civil_key(a) > civil_key(b);
}

// `width` ASCII digits at `at`, or none.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t width) {
  // The caller must have checked that `at + width` lies within the text. Widths are at most 4
  // here, so the value stays at or below 9999 and cannot overflow.
  unsigned value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

std::string snapshot_file_name(const utils::DateTime& now) {
  return std::string(kPrefix) + std::string(kSnapshotOsType) + "-" + utils::time::format_local_file_stamp(now) +
         std::string(kSuffix);
}

std::optional<utils::time::CivilDateTime> parse_file_stamp(std::string_view text) {
  // YYYY-MM-DD_HH-MM-SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != '_' || text[13] != '-' || text[16] != '-')
    return std::nullopt;
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The fields are unsigned and a sign is not a digit, so only upper bounds need a check. For
  // example, 2023-02-29 has the right shape but is refused as a date.
  if (!utils::time::is_valid_date(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  utils::time::CivilDateTime time;
  time.date = {static_cast<std::int64_t>(*year), *month, *day};
  time.hour = *hour;
  time.minute = *minute;
  time.second = *second;
  return time;
}

std::optional<SnapshotName> parse_local_snapshot_name(std::string_view name) {
  if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return std::nullopt;
  // "Norvik-windows-2024-05-06_07-08-09.json" leaves "windows-2024-05-06_07-08-09"; the first
  // dash, at 7, parts the osType from the 19 characters of the stamp.
  const std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto time = parse_file_stamp(middle.substr(dash + 1));
  if (!time) return std::nullopt;
  return SnapshotName{std::string(middle.substr(0, dash)), *time};
}

std::optional<SnapshotName> parse_listed_snapshot_name(std::string_view name) {
  if (name.find(kPrefix) == std::string_view::npos) return std::nullopt;
  std::string rest;
  for (std::size_t at = 0;;) {
    const std::size_t found = name.find(kPrefix, at);
    // Copies the text between occurrences, so "Norvik-Norvik-windows-" becomes "windows-".
    rest.append(name.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
    if (found == std::string_view::npos) break;
    at = found + kPrefix.size();
  }
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos) return std::nullopt;
  // A view into `rest`, which must stay unchanged until the stamp is parsed.
  std::string_view after = std::string_view(rest).substr(dash + 1);
  // Five code points off the end: a UTF-8 lead byte (or an ASCII byte) starts each.
  for (int dropped = 0; dropped < 5; ++dropped) {
    while (!after.empty() && (static_cast<unsigned char>(after.back()) & 0xC0) == 0x80) after.remove_suffix(1);
    if (after.empty()) return std::nullopt;
    after.remove_suffix(1);
  }
  auto time = parse_file_stamp(after);
  if (!time) return std::nullopt;
  return SnapshotName{rest.substr(0, dash), *time};
}

void SnapshotPicker::offer(const std::string& name, const SnapshotName& parsed) {
  // Strictly later, so an equal time keeps the name offered first.
  if (!newest_ || later(parsed.time, newest_time_)) {
    newest_ = name;
    newest_time_ = parsed.time;
  }
  // Judged apart from the first choice: one name can win both, and an older name can still be the
  // newest of this system.
  if (parsed.os_type == kSnapshotOsType && (!newest_own_ || later(parsed.time, newest_own_time_))) {
    newest_own_ = name;
    newest_own_time_ = parsed.time;
  }
}

}  // namespace service::sync
