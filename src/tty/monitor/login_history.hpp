#pragma once
// Who is logged in to the server, who was, and who failed: `who -u`, `last` and `lastb` as records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/record.hpp"
#include "utils/time/datetime.hpp"

namespace tty::monitor {

enum class LoginStatus { Active, LoggedOut, Failed, Crashed, Unknown };

std::string_view login_status_text(LoginStatus status);

struct UserLoginRecord {
  std::string username;
  std::string terminal;
  std::string login_time;
  std::optional<std::string> logout_time;
  std::optional<std::string> duration;
  std::optional<std::string> from_host;
  LoginStatus login_status = LoginStatus::Unknown;
  std::optional<std::string> idle_time;
  std::optional<std::string> pid;
  std::string session_type;  // "current", "history" or "failed"
};

struct LoginFilters {
  std::optional<std::string> username;
  std::optional<std::string> login_time;
  std::optional<std::string> terminal;
};

// The three command lines for at most `limit` records (100 without one; failed ones at most 50).
std::string who_command();
std::string last_command(std::optional<std::uint64_t> limit);
std::string lastb_command(std::optional<std::uint64_t> limit);
inline constexpr std::string_view kLastbUnavailable = "lastb not available";

// A time as `last` or `who` printed it, as "YYYY-MM-DD HH:MM" in the local zone where it can be
// read (the current year for a month and day, today for a bare clock); other texts unchanged. A
// wall time that a clock change makes missing or doubled gives the current local time.
std::string normalize_login_time(std::string_view text, const utils::time::Clock& clock);

// Current sessions, then history, then failed logins, filtered as each is made; cut to `limit`.
std::vector<UserLoginRecord> parse_login_records(std::string_view who, std::string_view last,
                                                 const std::optional<std::string>& lastb, const LoginFilters& filters,
                                                 std::optional<std::uint64_t> limit, const utils::time::Clock& clock);

}  // namespace tty::monitor

namespace utils::json {
template <>
struct Codec<tty::monitor::LoginStatus> {
  using value_type = tty::monitor::LoginStatus;
  static bool read(Reader& reader, const Event& first, value_type& out);
  static void write(Writer& writer, value_type value) { writer.string(tty::monitor::login_status_text(value)); }
};
}  // namespace utils::json

namespace tty::monitor {
// Declared after the status kind so the record sees it.
inline constexpr auto user_login_record_declaration() {
  using utils::json::field;
  return utils::json::record(
      "UserLoginRecord", field("username", &UserLoginRecord::username), field("terminal", &UserLoginRecord::terminal),
      field("login_time", &UserLoginRecord::login_time), field("logout_time", &UserLoginRecord::logout_time),
      field("duration", &UserLoginRecord::duration), field("from_host", &UserLoginRecord::from_host),
      field("login_status", &UserLoginRecord::login_status), field("idle_time", &UserLoginRecord::idle_time),
      field("pid", &UserLoginRecord::pid), field("session_type", &UserLoginRecord::session_type));
}
}  // namespace tty::monitor

namespace utils::json {
template <>
struct RecordTraits<tty::monitor::UserLoginRecord> {
  static constexpr auto declaration() { return tty::monitor::user_login_record_declaration(); }
};
}  // namespace utils::json
