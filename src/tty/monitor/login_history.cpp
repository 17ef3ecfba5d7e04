#include "tty/monitor/login_history.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "tty/monitor/lines.hpp"
#include "utils/unicode.hpp"

namespace tty::monitor {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<int> decimal(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

std::tm local_now(const utils::time::Clock& clock) {
  const std::time_t now = static_cast<std::time_t>(clock.now().unix_seconds());
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string format_minutes(const std::tm& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
}

// The one instant of a local wall time, or none in a gap or an overlap of a clock change.
std::optional<std::tm> unique_local(int year, int month, int day, int hour, int minute) {
  std::optional<std::time_t> found;
  std::tm result{};
  for (int dst : {0, 1}) {
    std::tm wall{};
    wall.tm_year = year - 1900;
    wall.tm_mon = month - 1;
    wall.tm_mday = day;
    wall.tm_hour = hour;
    wall.tm_min = minute;
    wall.tm_isdst = dst;
    const std::time_t instant = std::mktime(&wall);
    if (instant == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    localtime_r(&instant, &back);
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day || back.tm_hour != hour ||
        back.tm_min != minute)
      continue;
    if (found && *found != instant) return std::nullopt;  // two instants: an overlap
    found = instant;
    result = back;
  }
  if (!found) return std::nullopt;
  return result;
}

// Rule of the 3- and 4-word forms: [weekday] month day HH:MM in the current local year.
std::optional<std::string> from_words(const std::vector<std::string>& words, const utils::time::Clock& clock) {
  if (words.size() != 3 && words.size() != 4) return std::nullopt;
  const std::size_t m = words.size() - 3;
  const auto month_at = std::find(kMonths.begin(), kMonths.end(), words[m]);
  if (month_at == kMonths.end()) return std::nullopt;
  const int month = static_cast<int>(month_at - kMonths.begin()) + 1;
  const auto day = decimal(words[m + 1]);
  const std::string_view clock_text = words[m + 2];
  const auto colon = clock_text.find(':');
  if (!day || colon == std::string_view::npos) return std::nullopt;
  const auto hour = decimal(clock_text.substr(0, colon));
  const auto minute = decimal(clock_text.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  const std::tm now = local_now(clock);
  const int year = now.tm_year + 1900;
  if (*day < 1 || *day > days_in(year, month)) return std::nullopt;
  if (auto local = unique_local(year, month, *day, *hour, *minute)) return format_minutes(*local);
  return format_minutes(now);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string remove_all(std::string text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

std::string trimmed(std::string_view text) { return std::string(utils::trim_unicode_space(text)); }

struct TimePart {
  std::string login_time;
  std::optional<std::string> logout_time;
  std::optional<std::string> duration;
  LoginStatus status = LoginStatus::Unknown;
};

TimePart parse_time_part(const std::vector<std::string>& words, std::size_t from, const utils::time::Clock& clock) {
  if (words.size() <= from) return {"Unknown", std::nullopt, std::nullopt, LoginStatus::Unknown};
  std::string text = words[from];
  for (std::size_t i = from + 1; i < words.size(); ++i) text += " " + words[i];
  if (contains(text, "still logged in"))
    return {normalize_login_time(trimmed(remove_all(text, "still logged in")), clock), std::nullopt, std::nullopt,
            LoginStatus::Active};
  if (contains(text, "crash"))
    return {normalize_login_time(trimmed(remove_all(text, "crash")), clock), "crash", std::nullopt,
            LoginStatus::Crashed};
  const auto dash = text.find(" - ");
  if (dash != std::string::npos && text.find(" - ", dash + 3) == std::string::npos) {
    TimePart part;
    part.status = LoginStatus::LoggedOut;
    part.login_time = normalize_login_time(trimmed(std::string_view(text).substr(0, dash)), clock);
    const std::string rest = trimmed(std::string_view(text).substr(dash + 3));
    const auto open = rest.find('(');
    if (open == std::string::npos) {
      part.logout_time = normalize_login_time(rest, clock);
    } else {
      part.logout_time = normalize_login_time(trimmed(std::string_view(rest).substr(0, open)), clock);
      const auto close = rest.find(')', open + 1);
      if (close != std::string::npos) part.duration = rest.substr(open + 1, close - open - 1);
    }
    return part;
  }
  return {normalize_login_time(text, clock), std::nullopt, std::nullopt, LoginStatus::Unknown};
}

std::optional<std::string> host_of(const std::string& field) {
  if (field == "console" || field.starts_with(':')) return std::nullopt;
  return field;
}

bool passes(const UserLoginRecord& r, const LoginFilters& f) {
  const auto ok = [](const std::optional<std::string>& filter, const std::string& value) {
    return !filter || filter->empty() || contains(value, *filter);
  };
  return ok(f.username, r.username) && ok(f.terminal, r.terminal) && ok(f.login_time, r.login_time);
}

std::uint64_t history_count(std::optional<std::uint64_t> limit) { return limit.value_or(100); }

}  // namespace

std::string_view login_status_text(LoginStatus status) {
  switch (status) {
    case LoginStatus::Active: return "Active";
    case LoginStatus::LoggedOut: return "LoggedOut";
    case LoginStatus::Failed: return "Failed";
    case LoginStatus::Crashed: return "Crashed";
    case LoginStatus::Unknown: break;
  }
  return "Unknown";
}

namespace {

bool ascii_digits(std::string_view s, std::size_t min, std::size_t max) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Jan 10 11:58" as the words from the third on: a month's name, a day, a clock.
bool is_c_locale_who_time(const std::vector<std::string>& w) {
  if (w.size() < 6 || std::find(kMonths.begin(), kMonths.end(), w[2]) == kMonths.end()) return false;
  const std::string_view clock = w[4];
  const auto colon = clock.find(':');
  return ascii_digits(w[3], 1, 2) && colon != std::string_view::npos && ascii_digits(clock.substr(0, colon), 1, 2) &&
         ascii_digits(clock.substr(colon + 1), 2, 2);
}

}  // namespace

std::string who_command() { return "who -u"; }

std::string last_command(std::optional<std::uint64_t> limit) { return fmt::format("last -n {}", history_count(limit)); }

std::string lastb_command(std::optional<std::uint64_t> limit) {
  return fmt::format("lastb -n {} 2>/dev/null || echo 'lastb not available'",
                     std::min<std::uint64_t>(history_count(limit), 50));
}

std::string normalize_login_time(std::string_view text, const utils::time::Clock& clock) {
  const std::string_view trim = utils::trim_unicode_space(text);
  if (trim.empty() || text == "Unknown") return std::string(text);
  if (auto read = from_words(utils::split_unicode_space(trim), clock)) return *read;
  if (trim.size() > 15 && trim[4] == '-' && trim[7] == '-') return std::string(trim);
  if (trim.size() == 5 && trim[2] == ':') {
    const std::tm now = local_now(clock);
    return fmt::format("{:04}-{:02}-{:02} {}", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, trim);
  }
  return std::string(trim);
}

std::vector<UserLoginRecord> parse_login_records(std::string_view who, std::string_view last,
                                                 const std::optional<std::string>& lastb, const LoginFilters& filters,
                                                 std::optional<std::uint64_t> limit, const utils::time::Clock& clock) {
  std::vector<UserLoginRecord> records;
  const auto keep = [&](UserLoginRecord record) {
    if (passes(record, filters)) records.push_back(std::move(record));
  };
  for_each_line(who, [&](std::string_view line) {
    auto w = utils::split_unicode_space(line);
    if (w.size() < 5) return;
    UserLoginRecord r;
    r.username = w[0];
    r.terminal = w[1];
    // Outside the C locale `who` prints "2025-01-10 11:58"; in it "Jan 10 11:58", one word more,
    // which is read as one time so the idle, pid and host columns stay what they are.
    if (is_c_locale_who_time(w)) {
      r.login_time = normalize_login_time(w[2] + " " + w[3] + " " + w[4], clock);
      w.erase(w.begin() + 2);
    } else {
      r.login_time = normalize_login_time(w[2] + " " + w[3], clock);
    }
    r.idle_time = w[4];
    if (w.size() >= 6) r.pid = w[5];
    if (w.size() >= 7) {
      std::string host = w[6];
      std::erase(host, '(');
      std::erase(host, ')');
      r.from_host = std::move(host);
    }
    r.login_status = LoginStatus::Active;
    r.session_type = "current";
    keep(std::move(r));
  });
  for_each_line(last, [&](std::string_view line) {
    if (contains(line, "wtmp begins") || contains(line, "reboot")) return;
    const auto w = utils::split_unicode_space(line);
    if (w.size() < 4) return;
    auto time = parse_time_part(w, 3, clock);
    UserLoginRecord r;
    r.username = w[0];
    r.terminal = w[1];
    r.from_host = host_of(w[2]);
    r.login_time = std::move(time.login_time);
    r.logout_time = std::move(time.logout_time);
    r.duration = std::move(time.duration);
    r.login_status = time.status;
    r.session_type = "history";
    keep(std::move(r));
  });
  if (lastb && !contains(*lastb, kLastbUnavailable)) {
    for_each_line(*lastb, [&](std::string_view line) {
      if (contains(line, "btmp begins")) return;
      const auto w = utils::split_unicode_space(line);
      if (w.size() < 4) return;
      UserLoginRecord r;
      r.username = w[0];
      r.terminal = w[1];
      r.from_host = host_of(w[2]);
      r.login_time = parse_time_part(w, 3, clock).login_time;
      r.login_status = LoginStatus::Failed;
      r.session_type = "failed";
      keep(std::move(r));
    });
  }
  if (limit && records.size() > *limit) records.resize(static_cast<std::size_t>(*limit));
  return records;
}

}  // namespace tty::monitor

namespace utils::json {
bool Codec<tty::monitor::LoginStatus>::read(Reader& reader, const Event& first, value_type& out) {
  using tty::monitor::LoginStatus;
  std::string text;
  if (!Codec<std::string>::read(reader, first, text)) return false;
  for (auto status : {LoginStatus::Active, LoginStatus::LoggedOut, LoginStatus::Failed, LoginStatus::Crashed,
                      LoginStatus::Unknown})
    if (tty::monitor::login_status_text(status) == text) {
      out = status;
      return true;
    }
  return reader.fail_value(first, "LoginStatus");
}
}  // namespace utils::json
