/*
 * Converts DateTime instants, held as Unix seconds plus nanoseconds, to and from calendar fields,
 * text and the numeric forms a database column may hold. Text is read by a Scanner that
 * parse_datetime moves from left to right; the fields it collects are range-checked, turned into
 * seconds as if they were UTC, and then shifted by the zone offset. Writers go the other way,
 * through to_utc_fields or to_local_fields and a format string. A leap second is held as second 59
 * with a billion extra nanoseconds and appears as 60 only in field form. Parser failures stay enum
 * values until a public function turns them into message text.
 */
#include "utils/time/datetime.hpp"

#include "utils/json/writer.hpp"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

namespace utils::time {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds towards minus infinity where plain division rounds towards zero: -1 / 400 is 0,
// floor_div(-1, 400) is -1. The remainder a - q * b is then never negative for a positive b, which
// the era and millisecond arithmetic below relies on.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The width of 5 counts the sign, so -5 becomes "-0005" and 12345 becomes "+12345", a form the
// parser accepts as a signed year.
std::string format_year(std::int64_t year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  // Outside the four-digit range the sign is always written, so the text stays unambiguous.
  return fmt::format("{:+05}", year);
}

// Picks the shortest of 0, 3, 6 or 9 digits that loses nothing: 120'000'000 gives ".120",
// 1'500'000 gives ".001500" and 1'500 gives ".000001500".
std::string format_fraction(std::uint32_t nanos) {
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

// The fields are always UTC; zone is only appended, so it must be a spelling of offset zero.
std::string format_rfc3339(const DateTime& value, std::string_view zone) {
  const CivilDateTime f = to_utc_fields(value);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", format_year(f.date.year), f.date.month, f.date.day,
                     f.hour, f.minute, f.second, format_fraction(f.nanos), zone);
}

// ---- the date-time text parser ----

enum class ParseFailure {
  OutOfRange,
  Invalid,
  TooShort,
  TooLong,
};

std::string message_of(ParseFailure failure) {
  switch (failure) {
    case ParseFailure::OutOfRange: return "input is out of range";
    case ParseFailure::Invalid: return "input contains invalid characters";
    case ParseFailure::TooShort: return "premature end of input";
    case ParseFailure::TooLong: return "trailing input";
  }
  // Reached only by a value outside the enumerators; without it such a call would run off the end
  // of the function.
  return "input contains invalid characters";
}

// Years further out than this cannot be meant; the bound keeps every computation far inside int64.
constexpr std::int64_t kMaxAbsYear = 999'999'999;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

class Scanner {
 public:
  // Holds a view, so the text must outlive the scanner.
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool at_end() const { return rest_.empty(); }
  // Needs a non-empty rest, since front() on an empty view is undefined; callers test at_end()
  // first. advance() likewise must not be asked for more characters than remain.
  char peek() const { return rest_.front(); }
  void advance(std::size_t n = 1) { rest_.remove_prefix(n); }
  std::string_view rest() const { return rest_; }

  // One to max_digits decimal digits.
  std::expected<std::int64_t, ParseFailure> number(std::size_t max_digits) {
    if (rest_.empty()) return std::unexpected(ParseFailure::TooShort);
    if (!is_digit(rest_.front())) return std::unexpected(ParseFailure::Invalid);
    std::int64_t value = 0;
    std::size_t count = 0;
    while (count < max_digits && count < rest_.size() && is_digit(rest_[count])) {
      // Tested before the multiplication, so the value stays below 10'000'000'000 whatever
      // max_digits is and cannot overflow.
      if (value > kMaxAbsYear) return std::unexpected(ParseFailure::OutOfRange);
      value = value * 10 + (rest_[count] - '0');
      ++count;
    }
    rest_.remove_prefix(count);
    return value;
  }

  std::expected<void, ParseFailure> literal(char c) {
    if (rest_.empty()) return std::unexpected(ParseFailure::TooShort);
    if (rest_.front() != c) return std::unexpected(ParseFailure::Invalid);
    rest_.remove_prefix(1);
    return {};
  }

  void skip_blanks() {
    while (!rest_.empty() && is_blank(rest_.front())) rest_.remove_prefix(1);
  }

 private:
  std::string_view rest_;
};

// Declares var and var_result in the enclosing scope, so it has to stand as a statement of its own
// inside a block, and a name can be used once per scope. On failure it returns the error from the
// surrounding function.
#define NORVIK_TRY_ASSIGN(var, expr)                   \
  auto var##_result = (expr);                          \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = *var##_result

// For steps whose success carries no value; the do/while makes it a single statement.
#define NORVIK_TRY(expr)                               \
  do {                                                 \
    auto norvik_try_result = (expr);                   \
    if (!norvik_try_result) return std::unexpected(norvik_try_result.error()); \
  } while (false)

// The digit limit only caps how much is read, so "3" and "03" are both month 3. A number outside
// lo to hi is OutOfRange, not Invalid.
std::expected<std::int64_t, ParseFailure> ranged(Scanner& in, std::size_t digits, std::int64_t lo, std::int64_t hi) {
  auto value = in.number(digits);
  if (!value) return value;
  if (*value < lo || *value > hi) return std::unexpected(ParseFailure::OutOfRange);
  return value;
}

// Offset in seconds east of UTC; an absent zone is UTC.
std::expected<std::int64_t, ParseFailure> parse_offset(Scanner& in) {
  if (in.at_end()) return 0;
  const std::string_view rest = in.rest();
  // Three letters are compared as a unit before the single-letter test, in any case, so "utc" and
  // "UTC" both mean offset zero.
  if (rest.size() >= 3) {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(rest[0]) == 'U' && upper(rest[1]) == 'T' && upper(rest[2]) == 'C') {
      in.advance(3);
      return 0;
    }
  }
  const char first = in.peek();
  if (first == 'Z' || first == 'z') {
    in.advance();
    return 0;
  }
  if (first != '+' && first != '-') return std::unexpected(ParseFailure::Invalid);
  const bool negative = first == '-';
  in.advance();

  // Offsets need exactly two digits per part, unlike the date fields: "+5:30" is Invalid because
  // the second character is not a digit.
  auto two_digits = [&in]() -> std::expected<std::int64_t, ParseFailure> {
    const std::string_view r = in.rest();
    if (r.size() < 2) return std::unexpected(ParseFailure::TooShort);
    if (!is_digit(r[0]) || !is_digit(r[1])) return std::unexpected(ParseFailure::Invalid);
    in.advance(2);
    return (r[0] - '0') * 10 + (r[1] - '0');
  };
  NORVIK_TRY_ASSIGN(hours, two_digits());
  // The colon is optional: "+05:30" and "+0530" both give 5 * 3600 + 30 * 60 = 19800. The minutes
  // are not optional, so "+05" ends as TooShort.
  if (!in.at_end() && in.peek() == ':') in.advance();
  {
    const std::string_view r = in.rest();
    if (r.size() < 2) return std::unexpected(ParseFailure::TooShort);
    // Minutes 60 to 99 are reported as out of range here, because two_digits() checks only that
    // the characters are digits. Hours are bounded later, by the limit on the whole offset.
    if (r[0] >= '6' && r[0] <= '9' && is_digit(r[1])) return std::unexpected(ParseFailure::OutOfRange);
  }
  NORVIK_TRY_ASSIGN(minutes, two_digits());
  const std::int64_t seconds = hours * 3600 + minutes * 60;
  return negative ? -seconds : seconds;
}

std::expected<DateTime, ParseFailure> parse_datetime(std::string_view text) {
  Scanner in(text);

  // Date. A sign allows a year beyond four digits (the writer's form for such years).
  std::int64_t year = 0;
  if (!in.at_end() && (in.peek() == '+' || in.peek() == '-')) {
    const bool negative = in.peek() == '-';
    in.advance();
    NORVIK_TRY_ASSIGN(y, in.number(10));
    // number() stops after ten digits; an eleventh means the year is too large, and without this
    // test it would be reported as an invalid character at the '-' that follows.
    if (!in.at_end() && is_digit(in.peek())) return std::unexpected(ParseFailure::OutOfRange);
    year = negative ? -y : y;
  } else {
    // An unsigned year has at most four digits. In "12345-01-01" the fifth digit meets
    // literal('-') and the text is Invalid; such a year needs its sign.
    NORVIK_TRY_ASSIGN(y, in.number(4));
    year = y;
  }
  NORVIK_TRY(in.literal('-'));
  NORVIK_TRY_ASSIGN(month, ranged(in, 2, 1, 12));
  NORVIK_TRY(in.literal('-'));
  NORVIK_TRY_ASSIGN(day, ranged(in, 2, 1, 31));

  if (in.at_end()) return std::unexpected(ParseFailure::TooShort);
  if (in.peek() != 'T' && in.peek() != 't' && in.peek() != ' ') return std::unexpected(ParseFailure::Invalid);
  in.advance();

  // Time of day; second 60 is a leap second.
  NORVIK_TRY_ASSIGN(hour, ranged(in, 2, 0, 23));
  NORVIK_TRY(in.literal(':'));
  NORVIK_TRY_ASSIGN(minute, ranged(in, 2, 0, 59));
  NORVIK_TRY(in.literal(':'));
  NORVIK_TRY_ASSIGN(second, ranged(in, 2, 0, 60));

  std::uint32_t nanos = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.advance();
    // The digit count comes from how far the scanner moved, because the number alone loses leading
    // zeros: ".05" yields 5 with two digits taken, so seven multiplications by ten make 50'000'000
    // ns.
    const std::size_t before = in.rest().size();
    NORVIK_TRY_ASSIGN(digits, in.number(9));
    std::size_t taken = before - in.rest().size();
    std::int64_t scaled = digits;
    for (; taken < 9; ++taken) scaled *= 10;
    nanos = static_cast<std::uint32_t>(scaled);
    // Precision below a nanosecond is dropped.
    while (!in.at_end() && is_digit(in.peek())) in.advance();
  }

  // Blanks may stand before the zone and after it, so "10:30:00 +02:00" is read like
  // "10:30:00+02:00".
  in.skip_blanks();
  NORVIK_TRY_ASSIGN(offset, parse_offset(in));
  in.skip_blanks();
  if (!in.at_end()) return std::unexpected(ParseFailure::TooLong);

  // A signed year can have ten digits and so exceed the bound. This has to come before the day
  // counting, whose arithmetic relies on it.
  if (year > kMaxAbsYear || year < -kMaxAbsYear) return std::unexpected(ParseFailure::OutOfRange);
  // ranged() let any day up to 31 through; the month's real length is applied here, so 30 February
  // is refused.
  if (!is_valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day)))
    return std::unexpected(ParseFailure::OutOfRange);
  // Refuses offsets of a full day or more: "+23:59" passes, "+24:00" does not.
  if (offset <= -kSecondsPerDay || offset >= kSecondsPerDay) return std::unexpected(ParseFailure::OutOfRange);

  CivilDateTime fields;
  fields.date = CivilDate{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
  fields.hour = static_cast<unsigned>(hour);
  fields.minute = static_cast<unsigned>(minute);
  fields.second = static_cast<unsigned>(second);
  fields.nanos = nanos;
  // The fields are first taken as if they were UTC, then the offset east is subtracted: 12:00 at
  // +05:30 becomes 06:30 UTC. Nanoseconds are passed on unchanged, so the extra billion that marks
  // a leap second survives the shift.
  const DateTime local = from_utc_fields(fields);
  return DateTime(local.unix_seconds() - offset, local.nanos());
}

#undef NORVIK_TRY
#undef NORVIK_TRY_ASSIGN

// ---- local forms ----

std::string format_local_year(std::int64_t year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return fmt::format("{}", year);
}

}  // namespace

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Returns 0 for a month outside 1 to 12, which also keeps the table index in bounds.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

bool is_valid_date(std::int64_t year, unsigned month, unsigned day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// Proleptic Gregorian day counting over 400-year eras (146097 days each), which works for any
// year that fits the arithmetic, negative ones included.
std::int64_t days_from_civil(const CivilDate& date) {
  // Years are counted from 1 March, so January and February belong to the year before and a leap
  // day falls at the end. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;                                          // [0, 399]
  const std::int64_t m = date.month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                  // [0, 146096]
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                                   // [0, 146096]
  // The corrections take out the leap days, so dividing by 365 gives the right year even on the
  // last day of a leap year or era. Day 0 has doe = 135080, hence (135080 - 92 + 3 - 0) / 365 =
  // 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  // mp counts months from March = 0, so 10 and 11 are January and February of the next calendar
  // year; the return line adds that year back.
  const std::int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

CivilDateTime to_utc_fields(const DateTime& value) {
  // Remainder first: for the earliest stored integers, days * kSecondsPerDay lies below the range of
  // int64 although the instant itself does not.
  std::int64_t days = value.unix_seconds() / kSecondsPerDay;
  std::int64_t of_day = value.unix_seconds() % kSecondsPerDay;
  // C++ division rounds towards zero, so a time before the epoch leaves a negative remainder. -1
  // gives day 0 and -1 second, corrected to day -1 and 86399, which is 1969-12-31 23:59:59.
  if (of_day < 0) {
    of_day += kSecondsPerDay;
    --days;
  }
  CivilDateTime f;
  f.date = civil_from_days(days);
  f.hour = static_cast<unsigned>(of_day / 3600);
  f.minute = static_cast<unsigned>(of_day / 60 % 60);
  f.second = static_cast<unsigned>(of_day % 60);
  f.nanos = value.nanos();
  if (value.is_leap_second()) {
    f.second += 1;
    f.nanos -= DateTime::kNanosPerSecond;
  }
  return f;
}

DateTime from_utc_fields(const CivilDateTime& f) {
  // The reverse of the leap step in to_utc_fields: second 60 is stored as 59 plus kNanosPerSecond,
  // so the Unix second does not run into the next minute.
  const bool leap = f.second >= 60;
  const unsigned second = leap ? 59 : f.second;
  const std::int64_t days = days_from_civil(f.date);
  const std::int64_t of_day = std::int64_t{f.hour} * 3600 + std::int64_t{f.minute} * 60 + second;
  // Before the epoch, count from the end of the day so that the product stays in range for every
  // instant an int64 can hold.
  const std::int64_t seconds = days < 0 ? (days + 1) * kSecondsPerDay + (of_day - kSecondsPerDay)
                                        : days * kSecondsPerDay + of_day;
  return DateTime(seconds, f.nanos + (leap ? DateTime::kNanosPerSecond : 0));
}

std::string format_json(const DateTime& value) { return format_rfc3339(value, "Z"); }

std::string format_db(const DateTime& value) { return format_rfc3339(value, "+00:00"); }

std::expected<DateTime, std::string> parse_json_datetime(std::string_view text) {
  auto parsed = parse_datetime(text);
  if (!parsed) return std::unexpected(message_of(parsed.error()));
  return *parsed;
}

std::expected<DateTime, std::string> parse_db_text(std::string_view text) { return parse_json_datetime(text); }

namespace {

// "…[ T]HH:MM" followed by the end or a zone: the position just behind the minutes, else npos.
std::size_t end_of_hours_and_minutes(std::string_view text) {
  // The search starts at index 1, so a separator needs something before it. In "2024-05-01
  // 10:30+02:00" the separator is at 10 and the result is 16, the index of '+'.
  const std::size_t sep = text.find_first_of("Tt ", 1);
  if (sep == std::string_view::npos || sep + 6 > text.size()) return std::string_view::npos;
  const std::string_view t = text.substr(sep + 1, 5);
  if (!is_digit(t[0]) || !is_digit(t[1]) || t[2] != ':' || !is_digit(t[3]) || !is_digit(t[4])) return std::string_view::npos;
  const std::size_t end = sep + 6;
  if (end == text.size()) return end;
  const char next = text[end];
  if (next == 'Z' || next == 'z' || next == '+' || next == '-') return end;
  return std::string_view::npos;
}

}  // namespace

std::expected<DateTime, std::string> read_db_datetime_text(std::string_view text) {
  // The strict form is tried first. Only if it fails is ":00" inserted behind the minutes, turning
  // "2024-05-01 10:30+02:00" into "2024-05-01 10:30:00+02:00", and the whole text parsed again, so
  // every range check still applies.
  if (auto parsed = parse_datetime(text)) return *parsed;
  if (const std::size_t end = end_of_hours_and_minutes(text); end != std::string_view::npos) {
    std::string with_seconds(text.substr(0, end));
    with_seconds += ":00";
    with_seconds += text.substr(end);
    if (auto parsed = parse_datetime(with_seconds)) return *parsed;
  }
  // Messages reach the UI as JSON text; a stored value that is not UTF-8 must not break that.
  return std::unexpected(std::string(kInvalidDatetimePrefix) + json::to_valid_utf8(text));
}

DateTime from_db_integer(std::int64_t unix_seconds) { return DateTime::from_unix_seconds(unix_seconds); }

std::expected<DateTime, std::string> from_db_julian_day(double julian_day) {
  // Millisecond resolution is what a double Julian day of our era carries, and what SQLite uses.
  if (!std::isfinite(julian_day) || std::fabs(julian_day) > 1e10) return std::unexpected(message_of(ParseFailure::OutOfRange));
  constexpr std::int64_t kEpochMillis = 210'866'760'000'000;  // 2440587.5 days
  // Adding 0.5 before floor rounds to the nearest millisecond. 2440588.0 lies half a day past the
  // epoch and gives 43'200'000 ms, which is 1970-01-01 12:00 UTC.
  const auto millis = static_cast<std::int64_t>(std::floor(julian_day * 86'400'000.0 + 0.5)) - kEpochMillis;
  // Flooring keeps rest within 0 to 999 before the epoch too: -1 ms becomes second -1 and 999 ms,
  // so the unsigned cast is valid.
  const std::int64_t seconds = floor_div(millis, 1000);
  const auto rest = static_cast<std::uint32_t>(millis - seconds * 1000);
  return DateTime(seconds, rest * 1'000'000);
}

CivilDateTime to_local_fields(const DateTime& value) {
  const std::time_t t = static_cast<std::time_t>(value.unix_seconds());
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return to_utc_fields(value);  // beyond what the C library can represent
  CivilDateTime f;
  // tm counts years from 1900 and months from 0. The year is widened before 1900 is added, so the
  // sum cannot overflow an int.
  f.date = CivilDate{std::int64_t{tm.tm_year} + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                     static_cast<unsigned>(tm.tm_mday)};
  f.hour = static_cast<unsigned>(tm.tm_hour);
  f.minute = static_cast<unsigned>(tm.tm_min);
  f.second = static_cast<unsigned>(tm.tm_sec);
  f.nanos = value.nanos();
  if (value.is_leap_second()) {
    f.second += 1;
    f.nanos -= DateTime::kNanosPerSecond;
  }
  return f;
}

// The local forms drop the fraction and carry no zone, so they cannot be turned back into an exact
// instant.
std::string format_local_datetime(const DateTime& value) {
  const CivilDateTime f = to_local_fields(value);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", format_local_year(f.date.year), f.date.month, f.date.day,
                     f.hour, f.minute, f.second);
}

std::string format_local_date(const DateTime& value) {
  const CivilDateTime f = to_local_fields(value);
  return fmt::format("{}-{:02}-{:02}", format_local_year(f.date.year), f.date.month, f.date.day);
}

// Uses no colons or blanks, as in "2024-05-01_10-30-00", so the stamp can stand in a file name.
std::string format_local_file_stamp(const DateTime& value) {
  const CivilDateTime f = to_local_fields(value);
  return fmt::format("{}-{:02}-{:02}_{:02}-{:02}-{:02}", format_local_year(f.date.year), f.date.month, f.date.day,
                     f.hour, f.minute, f.second);
}

// Without separators the fields are told apart by width alone: 14 digits, such as
// "20240501103000", as long as the year has four.
std::string format_local_compact(const DateTime& value) {
  const CivilDateTime f = to_local_fields(value);
  return fmt::format("{}{:02}{:02}{:02}{:02}{:02}", format_local_year(f.date.year), f.date.month, f.date.day, f.hour,
                     f.minute, f.second);
}

// Reads the wall clock, which can jump backwards when the system time is set; differences between
// two readings are not reliable durations.
DateTime SystemClock::now() const {
  std::timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return DateTime(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec));
}

const Clock& system_clock() {
  // Built on the first call, which C++ makes thread-safe, and alive until the process exits, so
  // callers may keep the reference.
  static const SystemClock clock;
  return clock;
}

}  // namespace utils::time
