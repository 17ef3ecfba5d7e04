/*
 * Checks how printed `who`, `last` and `lastb` text becomes login records, and how the forms of
 * time in it are rewritten. The listings are constants and the clock is fixed, so a missing year
 * or date is filled in from a known day. A time without a zone is read in the process's local
 * zone, so each test that reads times first holds an InZone for its whole body.
 * parse_login_records puts the `who` records first, then those of `last`, then the failed ones,
 * and the tests index into that order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tty/monitor/login_history.hpp"

namespace {

using namespace tty::monitor;

// Runs the test body in one local zone, restoring the process's zone afterwards.
class InZone {
 public:
  // The old value is copied into a string before setenv, because the pointer from getenv may
  // dangle once the variable changes. tzset then makes the C library take up the new zone.
  explicit InZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // TZ belongs to the whole process, so a test that left it changed would shift the local times of
  // tests that run after it.
  ~InZone() {
    // An unset TZ means the system's default zone while an empty one means UTC, so the two must be
    // restored differently.
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    // Needed again here: without it the library could go on using the test's zone after the
    // variable is back.
    tzset();
  }

 private:
  // Empty when TZ was not set at all on entry.
  std::optional<std::string> old_;
};

// 2025-01-10 12:00 UTC, a non-leap January.
const utils::time::FixedClock kJanuary(utils::DateTime::from_unix_seconds(1736510400));
// 2024-06-15 12:00 UTC, a leap year.
const utils::time::FixedClock kJune2024(utils::DateTime::from_unix_seconds(1718452800));

// A text that is not a recognised form, or names an impossible time, comes back as it was, so hour
// 24 and a lower-case month stay. Blanks around a word are trimmed, but a text of blanks alone is
// kept whole.
TEST(LoginTime, NormalisesTheFormsLastAndWhoPrint) {
  InZone zone("UTC");
  struct Case {
    std::string text;
    std::string out;
    // Most rows leave this out and get the January clock; the leap day needs a clock whose year
    // has one.
    const utils::time::Clock* clock = &kJanuary;
  };
  const std::vector<Case> cases = {
      {"Mon Jan  6 09:05", "2025-01-06 09:05"},
      {"Jan 6 09:05", "2025-01-06 09:05"},
      {"Dec 31 23:59", "2025-12-31 23:59"},  // the current year, even in January
      {"Sat Feb 29 10:00", "Sat Feb 29 10:00"},  // no such day in 2025
      {"Thu Feb 29 10:00", "2024-02-29 10:00", &kJune2024},
      {"Jan 6 24:00", "Jan 6 24:00"},
      {"jan 6 09:05", "jan 6 09:05"},
      {"11:45", "2025-01-10 11:45"},
      {"2024-01-15 10:30", "2024-01-15 10:30"},
      {"2024-01-15T10:30:00+01:00", "2024-01-15T10:30:00+01:00"},
      {"Unknown", "Unknown"},
      {"   ", "   "},
      {"", ""},
      {"  down ", "down"},
      {"gone", "gone"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_login_time(c.text, *c.clock), c.out) << "'" << c.text << "'";
}

// A local time that does not map to exactly one instant is replaced by the clock's own time.
// Midnight UTC is 01:00 in Berlin before the change, hence 2025-03-30 01:00 for the skipped 02:30
// in March and also for the doubled one in October.
TEST(LoginTime, AClockChangeGivesTheCurrentTime) {
  InZone zone("Europe/Berlin");
  // 2025-03-30 02:30 does not exist there, 2025-10-26 02:30 exists twice.
  const utils::time::FixedClock march(utils::DateTime::from_unix_seconds(1743292800));  // 2025-03-30 00:00 UTC
  EXPECT_EQ(normalize_login_time("Sun Mar 30 02:30", march), "2025-03-30 01:00");
  EXPECT_EQ(normalize_login_time("Sun Oct 26 02:30", march), "2025-03-30 01:00");
  // 03:30 on the same October day occurs once, so it is converted normally; the fallback depends
  // on the hour, not on the day.
  EXPECT_EQ(normalize_login_time("Sun Oct 26 03:30", march), "2025-10-26 03:30");
}

// Three lines give records: one with pid and host, one with a pid but no host, one with neither.
// The fourth has too few words and is dropped.
const std::string kWho =
    "nvtest   pts/0        2025-01-10 11:58   .          4242 (127.0.0.1)\n"
    "root     tty1         2025-01-10 08:00 00:10         77\n"
    "alice    pts/1        2025-01-10 09:00   .\n"
    "short line\n";
// Five of these lines give records, one for each way a session can end or go on. The reboot line,
// the blank line and the closing wtmp line give none.
const std::string kLast =
    "nvtest   pts/0        127.0.0.1        Fri Jan 10 11:58   still logged in\n"
    "nvtest   pts/1        127.0.0.1        Fri Jan 10 11:00 - 11:30  (00:30)\n"
    "root     tty1         console          Fri Jan 10 08:00 - down   (00:10)\n"
    "bob      pts/2        :0               Fri Jan 10 07:00 - crash  (01:00)\n"
    "carol    pts/3        10.0.0.9         Fri Jan 10 06:00   gone - no logout\n"
    "reboot   system boot  6.1.0            Fri Jan 10 05:00   still running\n"
    "\n"
    "wtmp begins Wed Jan  1 00:00:00 2025\n";
// One failed attempt; the blank line and the btmp line are skipped as in the `last` listing.
const std::string kLastb =
    "nvmon    ssh:notty    127.0.0.1        Fri Jan 10 11:50 - 11:50  (00:00)\n"
    "\n"
    "btmp begins Fri Jan 10 11:50:00 2025\n";

TEST(LoginRecords, ReadsCurrentHistoryAndFailed) {
  InZone zone("UTC");
  const auto records = parse_login_records(kWho, kLast, kLastb, {}, std::nullopt, kJanuary);
  // Three from `who`, five from `last` and one from `lastb`. It must be an ASSERT, since the
  // indexes below would run past the end of a shorter result.
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(utils::json::to_text(records[0]),
            R"({"username":"nvtest","terminal":"pts/0","login_time":"2025-01-10 11:58","logout_time":null,"duration":null,)"
            R"("from_host":"127.0.0.1","login_status":"Active","idle_time":".","pid":"4242","session_type":"current"})");
  EXPECT_FALSE(records[1].from_host);
  EXPECT_EQ(*records[1].pid, "77");
  EXPECT_FALSE(records[2].pid);

  const auto& still = records[3];
  EXPECT_EQ(still.login_status, LoginStatus::Active);
  EXPECT_EQ(still.login_time, "2025-01-10 11:58");
  EXPECT_FALSE(still.logout_time);
  const auto& closed = records[4];
  EXPECT_EQ(closed.login_status, LoginStatus::LoggedOut);
  EXPECT_EQ(*closed.logout_time, "2025-01-10 11:30");  // a bare clock is today
  EXPECT_EQ(*closed.duration, "00:30");
  const auto& down = records[5];
  EXPECT_FALSE(down.from_host);  // console
  EXPECT_EQ(*down.logout_time, "down");
  EXPECT_EQ(*down.duration, "00:10");
  const auto& crash = records[6];
  EXPECT_FALSE(crash.from_host);  // a local display
  EXPECT_EQ(crash.login_status, LoginStatus::Crashed);
  EXPECT_EQ(*crash.logout_time, "crash");
  // The word crash goes to logout_time and is cut out of the text, leaving two blanks where it
  // stood. What remains is not a known time form, so it is kept unnormalised.
  EXPECT_EQ(crash.login_time, "Fri Jan 10 07:00 -  (01:00)");
  const auto& gone = records[7];
  EXPECT_EQ(gone.login_status, LoginStatus::LoggedOut);
  // The text is split at the dash: the left part, with gone still in it, is the login time and the
  // right part is the logout time.
  EXPECT_EQ(gone.login_time, "Fri Jan 10 06:00 gone");
  EXPECT_EQ(*gone.logout_time, "no logout");
  const auto& failed = records[8];
  EXPECT_EQ(failed.login_status, LoginStatus::Failed);
  EXPECT_EQ(failed.session_type, "failed");
  EXPECT_EQ(failed.login_time, "2025-01-10 11:50");
  EXPECT_FALSE(failed.logout_time);
  EXPECT_FALSE(failed.duration);
}

// The C locale prints the time as three words (Jan 10 11:58) where the ISO form has two, which
// moves idle time, pid and host one word to the right. Both layouts must give the same fields.
TEST(LoginRecords, ReadsWhoInTheCLocaleAsInOthers) {
  InZone zone("UTC");
  struct Case {
    std::string line;
    std::string login_time;
    std::string idle;
    std::optional<std::string> pid;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {"nvtest pts/0 2025-01-10 11:58 . 4242 (127.0.0.1)", "2025-01-10 11:58", ".", "4242", "127.0.0.1"},
      {"nvtest   pts/0        Jan 10 11:58   .          4242 (127.0.0.1)", "2025-01-10 11:58", ".", "4242",
       "127.0.0.1"},
      {"root     tty1         Jan  9 08:00 00:10         77", "2025-01-09 08:00", "00:10", "77", std::nullopt},
      {"alice    pts/1        Dec 31 23:59  old        900 (10.0.0.9)", "2025-12-31 23:59", "old", "900", "10.0.0.9"},
      // Not a month and day: read as the ISO form is.
      {"bob      pts/2        Foo 10 11:58   .   5", "Foo 10", "11:58", ".", "5"},
  };
  // The other two listings are left empty, so the single record can only come from the `who` line.
  for (const auto& c : cases) {
    const auto records = parse_login_records(c.line + "\n", "", std::nullopt, {}, std::nullopt, kJanuary);
    ASSERT_EQ(records.size(), 1u) << c.line;
    EXPECT_EQ(records[0].login_time, c.login_time) << c.line;
    EXPECT_EQ(records[0].idle_time, c.idle) << c.line;
    EXPECT_EQ(records[0].pid, c.pid) << c.line;
    EXPECT_EQ(records[0].from_host, c.host) << c.line;
    EXPECT_EQ(records[0].login_status, LoginStatus::Active);
  }
}

TEST(LoginRecords, FiltersLimitsAndMissingFailedLogins) {
  InZone zone("UTC");
  // Gives the number of records left of the nine in the constants; the failed logins are included
  // unless a call replaces them.
  const auto count = [&](const LoginFilters& f, std::optional<std::uint64_t> limit,
                         const std::optional<std::string>& lastb = kLastb) {
    return parse_login_records(kWho, kLast, lastb, f, limit, kJanuary).size();
  };
  EXPECT_EQ(count({}, 0), 0u);
  EXPECT_EQ(count({}, 5), 5u);
  // This is the text that lastb_command echoes when lastb fails. It must read as no failed logins,
  // just as a missing listing does, leaving 3 + 5 = 8.
  EXPECT_EQ(count({}, std::nullopt, std::string("lastb not available")), 8u);
  EXPECT_EQ(count({}, std::nullopt, std::nullopt), 8u);
  // The user name filter matches a part of the name, is case-sensitive, and an empty one filters
  // nothing.
  EXPECT_EQ(count({.username = "ro"}, std::nullopt), 3u);  // root twice, carol
  EXPECT_EQ(count({.username = "Root"}, std::nullopt), 0u);
  EXPECT_EQ(count({.username = ""}, std::nullopt), 9u);
  // The filter looks at the normalised time, so the crash and gone records, whose times stayed as
  // printed, fall out: 9 - 2 = 7.
  EXPECT_EQ(count({.login_time = "2025-01-10"}, std::nullopt), 7u);
  EXPECT_EQ(count({.terminal = "pts/0"}, std::nullopt), 2u);

  EXPECT_EQ(last_command(std::nullopt), "last -n 100");
  EXPECT_EQ(last_command(5), "last -n 5");
  // Failed logins are capped at 50 whatever the limit: 80 still asks for 50, while 5 asks for 5.
  EXPECT_EQ(lastb_command(std::nullopt), "lastb -n 50 2>/dev/null || echo 'lastb not available'");
  EXPECT_EQ(lastb_command(80), "lastb -n 50 2>/dev/null || echo 'lastb not available'");
  EXPECT_EQ(lastb_command(5), "lastb -n 5 2>/dev/null || echo 'lastb not available'");
}

}  // namespace
