#include "utils/time/datetime.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace {

using utils::DateTime;
using namespace utils::time;

constexpr std::int64_t k20250317_081530 = 1'742'199'330;  // 2025-03-17T08:15:30Z
constexpr std::int64_t k20161231_235959 = 1'483'228'799;  // the second before the 2016 leap second

TEST(DateTimeWrite, JsonAndDatabaseForms) {
  struct Case {
    DateTime value;
    const char* json;
  };
  const Case cases[] = {
      {DateTime(k20250317_081530, 0), "2025-03-17T08:15:30Z"},
      {DateTime(k20250317_081530, 500'000'000), "2025-03-17T08:15:30.500Z"},
      {DateTime(k20250317_081530, 10'000'000), "2025-03-17T08:15:30.010Z"},
      {DateTime(k20250317_081530, 123'456'000), "2025-03-17T08:15:30.123456Z"},
      {DateTime(k20250317_081530, 1'000), "2025-03-17T08:15:30.000001Z"},
      {DateTime(k20250317_081530, 123'456'789), "2025-03-17T08:15:30.123456789Z"},
      {DateTime(k20250317_081530, 1), "2025-03-17T08:15:30.000000001Z"},
      {DateTime(0, 0), "1970-01-01T00:00:00Z"},
      {DateTime(-1, 500'000'000), "1969-12-31T23:59:59.500Z"},
      {DateTime(-62'167'219'200, 0), "0000-01-01T00:00:00Z"},
      {DateTime(253'402'300'799, 999'999'999), "9999-12-31T23:59:59.999999999Z"},
      {DateTime(253'402'300'800, 0), "+10000-01-01T00:00:00Z"},
      {DateTime(-62'167'219'201, 0), "-0001-12-31T23:59:59Z"},
      // Beyond the 2262 end of a nanosecond chrono clock.
      {DateTime(9'000'000'000, 0), "2255-03-14T16:00:00Z"},
      {DateTime(10'000'000'000, 250'000'000), "2286-11-20T17:46:40.250Z"},
      // Leap seconds are written as second 60.
      {DateTime(k20161231_235959, 1'000'000'000), "2016-12-31T23:59:60Z"},
      {DateTime(k20161231_235959, 1'500'000'000), "2016-12-31T23:59:60.500Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(format_json(c.value), c.json);
    std::string db = c.json;
    db.replace(db.size() - 1, 1, "+00:00");
    EXPECT_EQ(format_db(c.value), db);
    // Every written form reads back as the same instant.
    EXPECT_EQ(parse_json_datetime(c.json), c.value);
    EXPECT_EQ(parse_db_text(db), c.value);
  }
}

TEST(DateTimeRead, AcceptedForms) {
  const DateTime base(k20250317_081530, 0);
  struct Case {
    const char* text;
    DateTime expected;
  };
  const Case cases[] = {
      {"2025-03-17T08:15:30Z", base},
      {"2025-03-17t08:15:30z", base},
      {"2025-03-17 08:15:30UTC", base},
      {"2025-03-17 08:15:30 utc", base},
      {"2025-03-17T08:15:30 uTc  ", base},
      {"2025-03-17T08:15:30 Z", base},
      {"2025-03-17T08:15:30+00:00", base},
      {"2025-03-17T08:15:30-0000", base},
      // Offsets are taken away: the result is UTC.
      {"2025-03-17T16:15:30+08:00", base},
      {"2025-03-17T16:15:30+0800", base},
      {"2025-03-17T02:45:30-05:30", base},
      {"2025-03-18T02:15:30+18:00", base},
      {"2025-01-01T02:00:00+08:00", DateTime(1'735'668'000, 0)},  // 2024-12-31T18:00:00Z
      // No zone at all means UTC, as CURRENT_TIMESTAMP and other installations write it.
      {"2025-03-17T08:15:30", base},
      {"2025-03-17 08:15:30", base},
      {"2025-03-17 08:15:30  ", base},
      // Fractions of any length; below a nanosecond is dropped.
      {"2025-03-17T08:15:30.5Z", DateTime(k20250317_081530, 500'000'000)},
      {"2025-03-17T08:15:30.0000001Z", DateTime(k20250317_081530, 100)},
      {"2025-03-17T08:15:30.1234567899Z", DateTime(k20250317_081530, 123'456'789)},
      {"2025-03-17 08:15:30.25", DateTime(k20250317_081530, 250'000'000)},
      {"2024-02-29T00:00:00Z", DateTime(1'709'164'800, 0)},
      {"2016-12-31T23:59:60.25Z", DateTime(k20161231_235959, 1'250'000'000)},
      {"2017-01-01T08:59:60+09:00", DateTime(k20161231_235959, 1'000'000'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json_datetime(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
  }
  EXPECT_EQ(format_json(*parse_json_datetime("2025-03-17T08:15:30.5Z")), "2025-03-17T08:15:30.500Z");
  EXPECT_EQ(format_json(*parse_json_datetime("2025-03-17T10:00:00+08:00")), "2025-03-17T02:00:00Z");
}

TEST(DateTimeRead, ParserMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "premature end of input"},
      {"2025-03-17", "premature end of input"},
      {"2025-03-17T08:15", "premature end of input"},
      {"2025-03-17T08:15:30.", "premature end of input"},
      {"2025-03-17T08:15:30+08", "premature end of input"},
      {"2025-03-17T08:15:30+08:0", "premature end of input"},
      {"abc", "input contains invalid characters"},
      {"2025/03/17T08:15:30Z", "input contains invalid characters"},
      {"2025-03-17X08:15:30Z", "input contains invalid characters"},
      {"2025-03-17T08:15:30.xZ", "input contains invalid characters"},
      {"2025-03-17T08:15:30 PST", "input contains invalid characters"},
      {"2025-03-17T08:15:30+ab:00", "input contains invalid characters"},
      {" 2025-03-17T08:15:30Z", "input contains invalid characters"},
      {"2025-03-17T08:15:30Zx", "trailing input"},
      {"2025-03-17T08:15:30Z 1", "trailing input"},
      {"2025-03-17T08:15:30+08:00:00", "trailing input"},
      {"2025-13-01T00:00:00Z", "input is out of range"},
      {"2025-00-10T00:00:00Z", "input is out of range"},
      {"2025-02-29T00:00:00Z", "input is out of range"},
      {"2025-04-31T00:00:00Z", "input is out of range"},
      {"2025-03-17T24:00:00Z", "input is out of range"},
      {"2025-03-17T08:60:00Z", "input is out of range"},
      {"2025-03-17T08:15:61Z", "input is out of range"},
      {"2025-03-17T08:15:30+24:00", "input is out of range"},
      {"2025-03-17T08:15:30+08:60", "input is out of range"},
      {"+99999999999-01-01T00:00:00Z", "input is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json_datetime(c.text);
    ASSERT_FALSE(parsed.has_value()) << format_json(*parsed);
    EXPECT_EQ(parsed.error(), c.message);
  }
}

TEST(DateTimeCompare, ByInstantNotByText) {
  auto at = [](const char* text) { return *parse_json_datetime(text); };
  EXPECT_EQ(at("2025-03-17T10:00:00+08:00"), at("2025-03-17T02:00:00Z"));
  EXPECT_LT(at("2025-03-17T09:00:00+08:00"), at("2025-03-17T02:00:00Z"));
  EXPECT_LT(at("2025-03-17T02:00:00.999999999Z"), at("2025-03-17T02:00:01Z"));
  EXPECT_LT(at("1969-12-31T23:59:59.5Z"), at("1970-01-01T00:00:00Z"));
  // A leap second lies between its :59 and the next minute.
  EXPECT_LT(at("2016-12-31T23:59:59.9Z"), at("2016-12-31T23:59:60Z"));
  EXPECT_LT(at("2016-12-31T23:59:60.9Z"), at("2017-01-01T00:00:00Z"));
}

// The hand-written calendar against the C library's, for every month of years 0 to 9999.
TEST(CivilCalendar, AgreesWithTimegmForYears0To9999) {
  for (int year = 0; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      std::tm tm{};
      tm.tm_year = year - 1900;
      tm.tm_mon = month - 1;
      tm.tm_mday = 1;
      const std::int64_t expected = static_cast<std::int64_t>(timegm(&tm));
      const CivilDate date{year, static_cast<unsigned>(month), 1};
      ASSERT_EQ(days_from_civil(date) * 86400, expected) << year << "-" << month;
      ASSERT_EQ(civil_from_days(expected / 86400 - (expected % 86400 < 0)), date);
    }
  }
  // Every single day round-trips and follows its predecessor.
  std::int64_t first = days_from_civil({0, 1, 1});
  std::int64_t last = days_from_civil({9999, 12, 31});
  CivilDate previous = civil_from_days(first - 1);
  EXPECT_EQ(previous, (CivilDate{-1, 12, 31}));
  for (std::int64_t d = first; d <= last; ++d) {
    const CivilDate date = civil_from_days(d);
    ASSERT_TRUE(is_valid_date(date.year, date.month, date.day)) << d;
    ASSERT_EQ(days_from_civil(date), d);
    const bool next_day = date.day == previous.day + 1 && date.month == previous.month;
    const bool next_month = date.day == 1 && (date.month == previous.month + 1 || (date.month == 1 && previous.month == 12));
    ASSERT_TRUE(next_day || next_month) << d;
    previous = date;
  }
}

// What SQLite itself stores, read back through the database readers.
class SqliteForms : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  void TearDown() override { sqlite3_close(db_); }

  struct Value {
    int type = SQLITE_NULL;
    std::string text;
    std::int64_t integer = 0;
    double real = 0;
  };

  Value select(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW);
    Value v;
    v.type = sqlite3_column_type(raw, 0);
    if (v.type == SQLITE_TEXT) v.text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    if (v.type == SQLITE_INTEGER) v.integer = sqlite3_column_int64(raw, 0);
    if (v.type == SQLITE_FLOAT) v.real = sqlite3_column_double(raw, 0);
    return v;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(SqliteForms, EveryStoredFormReads) {
  const DateTime expected(k20250317_081530, 250'000'000);

  const Value stamp = select("SELECT strftime('%Y-%m-%d %H:%M:%f', '2025-03-17T08:15:30.250')");
  ASSERT_EQ(stamp.type, SQLITE_TEXT);
  EXPECT_EQ(stamp.text, "2025-03-17 08:15:30.250");
  EXPECT_EQ(parse_db_text(stamp.text), expected);

  const Value seconds = select("SELECT CAST(strftime('%s', '2025-03-17 08:15:30') AS INTEGER)");
  ASSERT_EQ(seconds.type, SQLITE_INTEGER);
  EXPECT_EQ(from_db_integer(seconds.integer), DateTime(k20250317_081530, 0));

  const Value julian = select("SELECT julianday('2025-03-17 08:15:30.250')");
  ASSERT_EQ(julian.type, SQLITE_FLOAT);
  EXPECT_EQ(from_db_julian_day(julian.real), expected);
  EXPECT_EQ(from_db_julian_day(2440587.5), DateTime(0, 0));
  const Value before_epoch = select("SELECT julianday('1969-12-31 23:59:59.500')");
  EXPECT_EQ(from_db_julian_day(before_epoch.real), DateTime(-1, 500'000'000));

  // The form CURRENT_TIMESTAMP writes into port_forwarding: zone-less, meaning UTC.
  const Value now = select("SELECT CURRENT_TIMESTAMP");
  ASSERT_EQ(now.type, SQLITE_TEXT);
  auto read = parse_db_text(now.text);
  ASSERT_TRUE(read.has_value()) << now.text << ": " << read.error();
  EXPECT_LE(std::llabs(read->unix_seconds() - static_cast<std::int64_t>(std::time(nullptr))), 5);
}

TEST(DateTimeDb, JulianDayOutOfRange) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
    auto read = from_db_julian_day(bad);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "input is out of range");
  }
}

// A stored INTEGER can be any int64: the earliest and latest instants still have fields and a
// written form, and their fields give the instant back.
TEST(DateTimeDb, EveryIntegerHasFieldsAndAWrittenForm) {
  struct Case {
    std::int64_t seconds;
    const char* json;
  };
  const Case cases[] = {
      {INT64_MIN, "-292277022657-01-27T08:29:52Z"},
      {INT64_MIN + 1, "-292277022657-01-27T08:29:53Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {0, "1970-01-01T00:00:00Z"},
      {INT64_MAX, "+292277026596-12-04T15:30:07Z"},
  };
  for (const auto& c : cases) {
    const DateTime value = from_db_integer(c.seconds);
    EXPECT_EQ(format_json(value), c.json) << c.seconds;
    EXPECT_EQ(from_utc_fields(to_utc_fields(value)), value) << c.seconds;
  }
}

// Local forms depend on the process time zone; a POSIX TZ rule needs no zone database.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "XST-8", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, LocalForms) {
  const DateTime morning(k20250317_081530, 999'000'000);
  EXPECT_EQ(format_local_datetime(morning), "2025-03-17 16:15:30");
  EXPECT_EQ(format_local_date(morning), "2025-03-17");
  EXPECT_EQ(format_local_file_stamp(morning), "2025-03-17_16-15-30");
  EXPECT_EQ(format_local_compact(morning), "20250317161530");
  // 20:00 UTC is already the next day here.
  const DateTime evening = *parse_json_datetime("2025-12-31T20:00:05Z");
  EXPECT_EQ(format_local_datetime(evening), "2026-01-01 04:00:05");
  EXPECT_EQ(format_local_date(evening), "2026-01-01");
  EXPECT_EQ(format_local_compact(evening), "20260101040005");
}

TEST(Clocks, FixedAndSystem) {
  const DateTime at(k20250317_081530, 42);
  const FixedClock fixed(at);
  const Clock& clock = fixed;
  EXPECT_EQ(clock.now(), at);

  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const DateTime now = system_clock().now();
  EXPECT_GE(now.unix_seconds(), before);
  EXPECT_LE(now.unix_seconds(), before + 5);
  EXPECT_LT(now.nanos(), DateTime::kNanosPerSecond);
}

}  // namespace
