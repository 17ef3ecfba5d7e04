// The date-time readers: the JSON string form, the stored TEXT forms, and stored INTEGER / REAL
// values. Whatever a reader accepts must write back to a form that reads back to the same instant.
#include <cstring>

#include "fuzz/support/fuzz_input.hpp"
#include "utils/time/datetime.hpp"

namespace {

using utils::DateTime;
namespace t = utils::time;

// Both writers put a sign on years outside 0..9999, so this marks the range in which the text
// forms are expected to read back.
bool four_digit_year(const DateTime& value) {
  const auto year = t::to_utc_fields(value).date.year;
  return year >= 0 && year <= 9999;
}

// The checks go from the fields to the text: a wrong calendar conversion fails here before any
// written form is parsed.
void check_instant(const DateTime& value) {
  // The bound is 2 * 10^9 rather than 10^9 because a leap second is held as :59 with 10^9 or more
  // nanoseconds.
  fuzz::check(value.nanos() < 2 * DateTime::kNanosPerSecond, "nanoseconds stay below two seconds");
  const auto fields = t::to_utc_fields(value);
  fuzz::check(t::is_valid_date(fields.date.year, fields.date.month, fields.date.day), "fields form a real date");
  fuzz::check(t::from_utc_fields(fields) == value, "fields give back the instant");
  const std::string json = t::format_json(value);
  const std::string db = t::format_db(value);
  // Both forms are built before this return, so the writers still run on extreme years.
  if (!four_digit_year(value)) return;
  auto json_back = t::parse_json_datetime(json);
  fuzz::check(json_back.has_value() && *json_back == value, "the JSON form reads back");
  auto db_back = t::parse_db_text(db);
  fuzz::check(db_back.has_value() && *db_back == value, "the stored form reads back");
  auto row_back = t::read_db_datetime_text(db);
  fuzz::check(row_back.has_value() && *row_back == value, "the row reader reads the stored form");
}

}  // namespace

int fuzz_one(std::span<const std::byte> data) {
  const std::string_view text = fuzz::as_text(data);
  if (auto v = t::parse_json_datetime(text)) check_instant(*v);
  if (auto v = t::parse_db_text(text)) check_instant(*v);
  if (auto v = t::read_db_datetime_text(text)) {
    check_instant(*v);
  } else {
    fuzz::check(v.error().starts_with(t::kInvalidDatetimePrefix), "a row refusal names the stored text");
  }
  // The same eight bytes serve as an integer and as a double; memcpy copes with unaligned input.
  // Every integer gives an instant to check, while a double such as NaN may be refused.
  if (data.size() >= 8) {
    std::int64_t seconds = 0;
    double julian = 0;
    std::memcpy(&seconds, data.data(), 8);
    std::memcpy(&julian, data.data(), 8);
    check_instant(t::from_db_integer(seconds));
    if (auto v = t::from_db_julian_day(julian)) check_instant(*v);
  }
  return 0;
}
