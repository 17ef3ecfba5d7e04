/*
 * Builds INSERT statements as text for the session tests. Each helper returns one statement ending
 * in a semicolon, so results can be joined with + and run as one script. Text values go through
 * q(), while numbers and the raw fragments named below are pasted in as they are.
 */
#pragma once
// Rows written "by other means" (raw SQL), as an older version or a synchronisation would leave
// them.
#include <fmt/format.h>

#include <optional>
#include <string>

namespace sessions_test {

// An absent value becomes the bare word NULL, while an empty string becomes '' and so stays
// distinct from it.
inline std::string q(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::string out = "'";
  // Doubling the quote keeps it inside the literal: it's becomes 'it''s'.
  for (char c : *value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

inline std::string group_row(const std::string& id, const std::string& name, int type) {
  return fmt::format(R"(INSERT INTO "group" ("id","name","type","created_at") VALUES ({},{},{},'2025-01-01T00:00:00+00:00');)",
                     q(id), q(name), type);
}

// group_id is a plain string, so a NULL group needs an UPDATE after the insert.
struct SessionRow {
  std::string id;
  std::string group_id;
  std::string name;
  int type = 0;
  // order and temp are SQL fragments pasted without quotes, so they take "NULL" or a number such
  // as "3".
  std::string order = "NULL";
  std::string temp = "NULL";
  // Goes in as quoted text without a check, so tests can store times that cannot be read.
  std::string created_at = "2025-01-01T00:00:00+00:00";
  std::optional<std::string> icon;
};

inline std::string session_row(const SessionRow& r) {
  return fmt::format(
      R"(INSERT INTO "session" ("id","group_id","session_name","type","order","temp","created_at","icon") VALUES ({},{},{},{},{},{},{},{});)",
      q(r.id), q(r.group_id), q(r.name), r.type, r.order, r.temp, q(r.created_at), q(r.icon));
}

// An SSH row with the required columns filled; `extra` sets more ("\"pwd\"='x'" style pairs are
// given as columns and values).
inline std::string ssh_row(const std::string& id, const std::string& session_id, const std::string& ip, int port,
                           const std::string& columns = "", const std::string& values = "") {
  // The extra columns and values must match in number and order, and strings among the values need
  // their own quotes, for instance from q().
  return fmt::format(
      R"(INSERT INTO "ssh_session" ("id","session_id","proxy_type","tty_type","ip","port","auth_type","x11","agent_forward","created_at"{}) VALUES ({},{},0,'1',{},{},0,0,0,'2025-01-01T00:00:00+00:00'{});)",
      columns.empty() ? "" : "," + columns, q(id), q(session_id), q(ip), port, values.empty() ? "" : "," + values);
}

inline std::string telnet_row(const std::string& id, const std::string& session_id, const std::string& ip, int port) {
  return fmt::format(
      R"(INSERT INTO "telnet_session" ("id","session_id","ip","port","proxy_type","created_at") VALUES ({},{},{},{},0,'2025-01-01T00:00:00+00:00');)",
      q(id), q(session_id), q(ip), port);
}

// Takes just the two ids, as do the RDP and local shell helpers, so all three fit one function
// pointer type.
inline std::string docker_row(const std::string& id, const std::string& session_id) {
  return fmt::format(
      R"(INSERT INTO "docker_session" ("id","session_id","ip","port","proxy_type","created_at") VALUES ({},{},'h',2375,0,'2025-01-01T00:00:00+00:00');)",
      q(id), q(session_id));
}

inline std::string rdp_row(const std::string& id, const std::string& session_id) {
  return fmt::format(
      R"(INSERT INTO "rdp_session" ("id","session_id","ip","port","created_at") VALUES ({},{},'h',3389,'2025-01-01T00:00:00+00:00');)",
      q(id), q(session_id));
}

inline std::string local_shell_row(const std::string& id, const std::string& session_id) {
  return fmt::format(
      R"(INSERT INTO "local_shell_session" ("id","session_id","command","cwd","run_as_admin","created_at") VALUES ({},{},'sh','/',0,'2025-01-01T00:00:00+00:00');)",
      q(id), q(session_id));
}

}  // namespace sessions_test
