#pragma once
// Instants as Norvik stores and sends them.
//
// A DateTime is whole seconds since 1970-01-01T00:00:00Z plus nanoseconds. We keep our own civil
// arithmetic instead of std::chrono::sys_time<nanoseconds>, whose range ends in 2262: synced rows
// and imported snapshots may carry any four-digit year. A leap second is kept the way it was read:
// the seconds of :59 with nanoseconds of 10^9 or more, and it is written back as second 60.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace utils {

class DateTime {
 public:
  static constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

  // The epoch.
  constexpr DateTime() = default;

  // nanos must be below 2 * 10^9; values of 10^9 and above mark a leap second.
  constexpr DateTime(std::int64_t unix_seconds, std::uint32_t nanos) : seconds_(unix_seconds), nanos_(nanos) {}

  static constexpr DateTime from_unix_seconds(std::int64_t unix_seconds) { return DateTime(unix_seconds, 0); }

  constexpr std::int64_t unix_seconds() const { return seconds_; }
  constexpr std::uint32_t nanos() const { return nanos_; }
  constexpr bool is_leap_second() const { return nanos_ >= kNanosPerSecond; }

  // Instants compare in time order; a leap second sorts after its :59 and before the next minute.
  constexpr auto operator<=>(const DateTime&) const = default;
  constexpr bool operator==(const DateTime&) const = default;

 private:
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

namespace time {

// ---- civil calendar (proleptic Gregorian, year 0 = 1 BC) ----

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  constexpr bool operator==(const CivilDate&) const = default;
};

// A broken-down time of day; second is 60 only for a leap second.
struct CivilDateTime {
  CivilDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanos = 0;  // below 10^9
  constexpr bool operator==(const CivilDateTime&) const = default;
};

bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);
bool is_valid_date(std::int64_t year, unsigned month, unsigned day);
// Days since 1970-01-01 for a valid date, and back.
std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);

// The UTC fields of an instant, and the instant of UTC fields (second 60 gives a leap second).
CivilDateTime to_utc_fields(const DateTime& value);
DateTime from_utc_fields(const CivilDateTime& fields);

// ---- written forms ----

// "2025-03-17T08:15:30.500Z": fraction only when not zero, in the shortest exact width of
// 3, 6 or 9 digits; years outside 0..9999 with their sign and at least four digits.
std::string format_json(const DateTime& value);
// The same with "+00:00" instead of "Z": the form written into the database.
std::string format_db(const DateTime& value);

// ---- readers ----

// The JSON string form: date "-" time with "T", "t" or a blank between, an optional fraction,
// optional white space, then "Z"/"z", "UTC" in any case, "+hh:mm"/"+hhmm" or nothing at all
// (which means UTC). The result is UTC. A failure carries the parser's message, e.g.
// "input is out of range", "premature end of input", "input contains invalid characters",
// "trailing input".
std::expected<DateTime, std::string> parse_json_datetime(std::string_view text);

// Readers for a stored date-time, one per SQLite storage class:
// TEXT: RFC 3339 with any offset, or "YYYY-MM-DD HH:MM:SS[.f]" / with "T" and no zone (UTC; what
// CURRENT_TIMESTAMP writes). Same messages as the JSON reader.
std::expected<DateTime, std::string> parse_db_text(std::string_view text);
// TEXT as the row reader takes it: every form parse_db_text reads, and also a time of hours and
// minutes only ("2025-03-17 08:05", "2025-03-17T08:05+02:00"). A failure is
// kInvalidDatetimePrefix followed by the stored text (invalid UTF-8 replaced by U+FFFD).
inline constexpr std::string_view kInvalidDatetimePrefix = "invalid datetime: ";
std::expected<DateTime, std::string> read_db_datetime_text(std::string_view text);
// INTEGER: Unix seconds.
DateTime from_db_integer(std::int64_t unix_seconds);
// REAL: a Julian day number (2440587.5 is the epoch), taken to the nearest millisecond.
// Non-finite or absurdly large values give "input is out of range".
std::expected<DateTime, std::string> from_db_julian_day(double julian_day);

// ---- local forms (the system time zone, through localtime_r) ----

std::string format_local_datetime(const DateTime& value);  // %Y-%m-%d %H:%M:%S (log lines, listings)
std::string format_local_date(const DateTime& value);      // %Y-%m-%d (log file names)
std::string format_local_file_stamp(const DateTime& value);  // %Y-%m-%d_%H-%M-%S (sync file names)
std::string format_local_compact(const DateTime& value);   // %Y%m%d%H%M%S (temporary file names)
// The local fields behind the forms above.
CivilDateTime to_local_fields(const DateTime& value);

// ---- clocks ----

// Whatever needs "now" takes a Clock, so tests can fix it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime now() const = 0;
};

class SystemClock final : public Clock {
 public:
  DateTime now() const override;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(DateTime at) : at_(at) {}
  DateTime now() const override { return at_; }

 private:
  DateTime at_;
};

// The process-wide system clock, for code that has no clock handed to it.
const Clock& system_clock();

}  // namespace time
}  // namespace utils
