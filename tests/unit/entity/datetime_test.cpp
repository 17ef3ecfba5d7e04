// Stored and JSON forms of UTC timestamps as the entity layer writes and reads them, with SQLite's
// own date functions as the oracle for what lands in local.db.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "entity/entities/deletion_log.hpp"
#include "fixture.hpp"

namespace {

using entity_test::at;
using entity_test::k20250317_080509;
using entity_test::scalar;
using utils::DateTime;
namespace deletion_log = entity::entities::deletion_log;

class StoredTime : public entity_test::EntityDb {
 protected:
  // Writes one deletion_log row through the layer and returns its stored `deleted_at` text.
  std::string store(const DateTime& when) {
    deletion_log::Form form = deletion_log::Form::new_form();
    form.set(&deletion_log::Model::id, std::string("d1"))
        .set(&deletion_log::Model::entity_type, std::string("session"))
        .set(&deletion_log::Model::entity_id, std::string("s1"))
        .set(&deletion_log::Model::deleted_at, when);
    auto written = entity::insert_plain(conn(), form);
    EXPECT_TRUE(written) << written.error().message;
    return scalar(conn(), "SELECT deleted_at FROM deletion_log");
  }

  // Reads `expression` (SQL written here) as a timestamp through the row reader.
  utils::Result<DateTime> read(const std::string& expression) {
    auto statement = conn().prepare("SELECT " + expression + " AS \"t\"");
    if (!statement) return std::unexpected(statement.error());
    utils::Result<DateTime> out = utils::fail("no row");
    entity::RowSet rows(*statement);
    auto walked = rows.for_each([&](const entity::Row& row) -> utils::Result<void> {
      out = row.get<DateTime>("t");
      return {};
    });
    if (!walked) return std::unexpected(walked.error());
    return out;
  }
};

TEST_F(StoredTime, WrittenFormsAgreeWithSqlite) {
  struct Case {
    DateTime when;
    std::string db;
    std::string json;
  };
  const Case cases[] = {
      {at(), "2025-03-17T08:05:09+00:00", "2025-03-17T08:05:09Z"},
      {at(k20250317_080509, 5'000), "2025-03-17T08:05:09.000005+00:00", "2025-03-17T08:05:09.000005Z"},
      {at(k20250317_080509, 1), "2025-03-17T08:05:09.000000001+00:00", "2025-03-17T08:05:09.000000001Z"},
      {at(k20250317_080509, 500'000'000), "2025-03-17T08:05:09.500+00:00", "2025-03-17T08:05:09.500Z"},
      {at(k20250317_080509, 120'000'000), "2025-03-17T08:05:09.120+00:00", "2025-03-17T08:05:09.120Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    entity_test::sql(conn(), "DELETE FROM deletion_log");
    EXPECT_EQ(store(c.when), c.db);
    // SQLite reads the stored text as the same instant.
    EXPECT_EQ(scalar(conn(), "SELECT unixepoch(deleted_at) FROM deletion_log"), std::to_string(c.when.unix_seconds()));
    EXPECT_EQ(scalar(conn(), "SELECT strftime('%f', deleted_at) FROM deletion_log"),
              fmt::format("{:06.3f}", 9 + c.when.nanos() / 1'000'000 / 1000.0));
    deletion_log::Model record{"d1", "session", "s1", c.when};
    EXPECT_NE(entity::to_json_text(record).find("\"deleted_at\":\"" + c.json + "\""), std::string::npos);
  }
}

TEST_F(StoredTime, YearsOutsideFourDigitsAndLeapSecondsRoundTrip) {
  // Year -1 and year 10000 keep their sign; a leap second read from ":60" is written back as :60.
  const std::string texts[] = {"-0001-01-01T00:00:00+00:00", "+10000-01-01T00:00:00+00:00", "2016-12-31T23:59:60+00:00",
                               "2016-12-31T23:59:60.250+00:00"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto read = this->read("'" + text + "'");
    ASSERT_TRUE(read) << read.error().message;
    entity_test::sql(conn(), "DELETE FROM deletion_log");
    EXPECT_EQ(store(*read), text);
  }
}

TEST_F(StoredTime, StoredValuesOfEveryStorageClass) {
  struct Case {
    std::string expression;  // SQL
    DateTime expected;
  };
  const Case cases[] = {
      {"'2025-03-17 08:05:09'", at()},  // what CURRENT_TIMESTAMP writes: no zone, meaning UTC
      {"'2025-03-17T08:05:09'", at()},
      {"'2025-03-17t08:05:09z'", at()},
      {"'2025-03-17T10:05:09+02:00'", at()},
      {"'2025-03-17T03:05:09-05:00'", at()},
      {"'2025-03-17 08:05'", at(k20250317_080509 - 9)},
      {"'2025-03-17T10:05+02:00'", at(k20250317_080509 - 9)},
      {"'2025-03-17T08:05:09.1234567891+00:00'", at(k20250317_080509, 123'456'789)},  // truncated
      {"0", at(0)},
      {"-1", at(-1)},
      {"1742198709", at()},
      {"CAST(9223372036854775807 AS INTEGER)", at(9223372036854775807)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto read = this->read(c.expression);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, c.expected);
  }
}

TEST_F(StoredTime, RealJulianDaysReadAsSqliteReadsThem) {
  const double days[] = {2440587.5, 2460751.83690972, 2460751.8369097222, 2451545.0000000058, 2299160.5, 1.0};
  for (double day : days) {
    std::string literal = fmt::format("{:.17g}", day);
    if (literal.find_first_of(".e") == std::string::npos) literal += ".0";  // else SQL reads an INTEGER
    SCOPED_TRACE(literal);
    auto read = this->read(literal);
    ASSERT_TRUE(read) << read.error().message;
    auto oracle =
        utils::time::read_db_datetime_text(scalar(conn(), "SELECT strftime('%Y-%m-%d %H:%M:%f', " + literal + ")"));
    ASSERT_TRUE(oracle) << oracle.error();
    EXPECT_EQ(*read, *oracle);
  }
}

TEST_F(StoredTime, ValuesInNoAcceptedFormFailWithTheirText) {
  struct Case {
    std::string expression;
    std::string reason;
  };
  const Case cases[] = {
      {"'yesterday'", "invalid datetime: yesterday"},
      {"'2025-03-17'", "invalid datetime: 2025-03-17"},
      {"'2025-03-17 08'", "invalid datetime: 2025-03-17 08"},
      {"'2025-02-30 08:05:09'", "invalid datetime: 2025-02-30 08:05:09"},
      {"'2025-03-17 08:05:09 +0200x'", "invalid datetime: 2025-03-17 08:05:09 +0200x"},
      {"X'C328'", "invalid datetime: \xEF\xBF\xBD("},  // a BLOB, shown with its bad byte replaced
      {"9e300", "invalid datetime: 9e+300"},
      {"-9e300", "invalid datetime: -9e+300"},
      {"9e999", "invalid datetime: inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto read = this->read(c.expression);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Query Error: error occurred while decoding column \"t\": " + c.reason);
  }
}

// The JSON reader of a timestamp field (here `deleted_at`).
TEST(JsonTime, Forms) {
  struct Case {
    std::string text;
    std::optional<DateTime> expected;  // nullopt: fails with `message`
    std::string message;
  };
  const Case cases[] = {
      {"2025-03-17T08:05:09Z", at(), ""},
      {"2025-03-17T16:05:09+08:00", at(), ""},
      {"2025-03-17T16:05:09+0800", at(), ""},
      {"2025-03-17 08:05:09 utc", at(), ""},
      {"2025-03-17t08:05:09z", at(), ""},
      {"2025-03-17T08:05:09.5Z", at(k20250317_080509, 500'000'000), ""},
      {"2025-03-17T08:05:09Z  ", at(), ""},
      // Without a zone a time is UTC in every reader of ours.
      {"2025-03-17T08:05:09", at(), ""},
      {"2025-03-17T08:05", std::nullopt, "premature end of input"},
      {"2025-03-17X08:05:09Z", std::nullopt, "input contains invalid characters"},
      {"2025-03-17T08:05:09Z x", std::nullopt, "trailing input"},
      {"2025-13-17T08:05:09Z", std::nullopt, "input is out of range"},
      {"2025-03-17T24:05:09Z", std::nullopt, "input is out of range"},
      {"2025-03-17T08:05:09+24:00", std::nullopt, "input is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string record = R"({"id":"d","entity_type":"t","entity_id":"e","deleted_at":")" + c.text + "\"}";
    auto read = entity::from_json_text<deletion_log::Model>(record);
    if (c.expected) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->deleted_at, *c.expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.message + " at line 1 column " + std::to_string(record.size() - 1));
    }
  }
  auto number =
      entity::from_json_text<deletion_log::Model>(R"({"id":"d","entity_type":"t","entity_id":"e","deleted_at":0})");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(),
            "invalid type: integer `0`, expected an RFC 3339 formatted date and time string at line 1 column 58");
}

}  // namespace
