/*
 * Checks session_list against one fixture of stored sessions, each chosen for a sorting or
 * filtering edge, together with the built-in shells of the machine. SetUp builds the fixture as a
 * single SQL script. Expected built-ins are computed from tty::list_builtin_shells() at run time,
 * because they differ between machines, and they follow the stored sessions in the answer. Later
 * tests cover the fields of an entry, refused filters and rows that cannot be read properly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "tty/local_shell/registry.hpp"
#include "utils/log.hpp"
#include "unit/session/rows.hpp"
#include "unit/session/sessions_fixture.hpp"

namespace sessions_test {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes of UTF-8 names can be where char is signed.
std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class SessionList : public SessionsTest {
 protected:
  // The base set-up has to run first, since the script at the end needs the database.
  void SetUp() override {
    SessionsTest::SetUp();
    std::string fixture = group_row("g1", "Default", 1) + group_row("ug", "未分组", 1) + group_row("env", "web", 3);
    auto add = [&](SessionRow row) { fixture += session_row(row); };
    // A NULL order sorts before all numbers, so this row leads the list.
    add({"web01", "g1", "web-01", 0, "NULL", "NULL", "2025-01-01T00:00:01+00:00"});
    // Equal orders: newest first, judged on the instant, not on the stored text.
    add({"Web01", "g1", "Web-01", 0, "1", "0", "2025-01-01T01:00:02+02:00"});
    // Shares order 1 with Web01. 01:00:02+02:00 is 23:00:02 UTC on the day before, so this row at
    // 00:00:03 is newer and comes first. Compared as text, the T in the other stamp would sort
    // above the space here and reverse the two.
    add({"myweb", "ug", "my-web", 0, "1", "NULL", "2025-01-01 00:00:03", std::string("star")});
    add({"abc", "g1", "abc-1", 0, "2", "NULL", "2025-01-01T00:00:04+00:00"});
    add({"telnet", "g1", "t-node", 4, "3", "NULL", "2025-01-01T00:00:05+00:00"});
    // Shares order 3 with telnet but is one second newer, so it comes first. It gets both an SSH
    // and a Docker row below, to show which address is used.
    add({"both", "g1", "both", 0, "3", "NULL", "2025-01-01T00:00:06+00:00"});
    add({"local", "ug", "shell-node", 3, "4", "NULL", "2025-01-01T00:00:07+00:00"});
    // With order 0 and temp 1 it would stand near the top if it were listed, but no expected list
    // contains it. Web01 has temp 0 and is listed like the rows with NULL.
    add({"temp", "g1", "web-temp", 0, "0", "1", "2025-01-01T00:00:08+00:00"});
    // Its group does not exist, yet the session must still be listed, with a null group name.
    add({"orphan", "nope", "orphan", 0, "6", "NULL", "2025-01-01T00:00:09+00:00"});
    add({"v6", "g1", "v6", 0, "7", "NULL", "2025-01-01T00:00:10+00:00"});
    fixture += ssh_row("r1", "web01", "10.0.0.5", 22) + ssh_row("r2", "Web01", "10.0.0.6", 22) +
               ssh_row("r3", "myweb", "10.0.0.7", 22) + ssh_row("r4", "abc", "192.168.1.10", 2222) +
               ssh_row("r5", "both", "10.1.1.1", 22) + ssh_row("r6", "temp", "10.9.9.9", 22) +
               ssh_row("r7", "v6", "::1", 22) + telnet_row("t1", "telnet", "192.168.1.9", 23) +
               R"(INSERT INTO "docker_session" ("id","session_id","proxy_type","ip","port","created_at") VALUES ('d1','both',0,'10.2.2.2',2375,'2025-01-01T00:00:00+00:00');)"
               R"(INSERT INTO "local_shell_session" ("id","session_id","command","cwd","created_at") VALUES ('l1','local','/bin/sh','/','2025-01-01T00:00:00+00:00');)";
    sql(fixture);
  }

  // The built-in shells the filter should keep, as the machine has them.
  static std::vector<std::string> builtins(const std::function<bool(const tty::ShellConfig&)>& keep) {
    std::vector<std::string> ids;
    for (const auto& shell : tty::list_builtin_shells())
      if (keep(shell)) ids.push_back(shell.id);
    return ids;
  }
};

TEST_F(SessionList, FiltersByTable) {
  // In the expected order: NULL order first, then ascending order, with the newest first among
  // equals. The temp session is missing on purpose.
  const std::vector<std::string> all_stored = {"web01", "myweb", "Web01", "abc", "both",
                                               "telnet", "local", "orphan", "v6"};
  auto every = [](const tty::ShellConfig&) { return true; };
  auto none = [](const tty::ShellConfig&) { return false; };
  // Lowers the shell's name but not the needle, so the needle must be given in lower case, as "sh"
  // is for the filter "SH".
  auto name_has = [](std::string needle) {
    return [needle](const tty::ShellConfig& s) { return ascii_lower(s.name).find(needle) != std::string::npos; };
  };
  struct Case {
    std::string dto;
    std::vector<std::string> stored;
    std::function<bool(const tty::ShellConfig&)> builtin;
  };
  // For stored sessions an underscore or percent sign in the search text is a wildcard, so "a_c"
  // finds abc-1 and "%" finds all. The group "ug" brings in the built-ins although its id is made
  // up here: they belong to the group by its name, 未分组. The array form gives search text, type and
  // group id in that order.
  const std::vector<Case> cases = {
      {R"({})", all_stored, every},
      {R"({"sessionNameOrIp":""})", all_stored, every},
      {R"({"sessionNameOrIp":null,"type":null,"groupId":null})", all_stored, every},
      // Stored names: case-sensitive prefixes. Built-ins: case-blind substrings.
      {R"({"sessionNameOrIp":"web"})", {"web01"}, name_has("web")},
      {R"({"sessionNameOrIp":"SH"})", {}, name_has("sh")},
      // Only the SSH address is searched, though the Telnet node shows its own.
      {R"({"sessionNameOrIp":"192.168."})", {"abc"}, name_has("192.168.")},
      {R"({"sessionNameOrIp":"a_c"})", {"abc"}, none},
      {R"({"sessionNameOrIp":"%"})", all_stored, none},
      {R"({"type":0})", {"web01", "myweb", "Web01", "abc", "both", "orphan", "v6"}, none},
      {R"({"type":3})", {"local"}, every},
      // 65539 is 3 when taken as 16 bits: the built-ins pass, no stored type equals it.
      {R"({"type":65539})", {}, every},
      {R"({"groupId":"ug"})", {"myweb", "local"}, every},
      {R"({"groupId":"g1"})", {"web01", "Web01", "abc", "both", "telnet", "v6"}, none},
      {R"({"groupId":"nope"})", {"orphan"}, none},
      {R"(["web",0,"g1"])", {"web01"}, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dto);
    Json list = ok("session_list", R"({"dto":)" + c.dto + "}");
    // Built-ins are appended after the stored sessions and the vectors are compared whole, so both
    // the order and the absence of extras are checked.
    std::vector<std::string> expected = c.stored;
    for (const auto& id : builtins(c.builtin)) expected.push_back(id);
    std::vector<std::string> got;
    for (const auto& entry : list) got.push_back(entry["sessionId"].get<std::string>());
    EXPECT_EQ(got, expected);
  }
}

TEST_F(SessionList, EntriesCarryAddressGroupAndBuiltInFlag) {
  Json list = ok("session_list", R"({"dto":{}})");
  std::map<std::string, Json> by_id;
  for (const auto& entry : list) by_id[entry["sessionId"].get<std::string>()] = entry;
  // A stored session has builtIn null, not false. The address is the IP and the port joined by a
  // colon.
  EXPECT_EQ(text(by_id["web01"]),
            R"({"sessionId":"web01","sessionName":"web-01","icon":null,"address":"10.0.0.5:22","groupName":"Default","sessionType":0,"sessionIp":"10.0.0.5","sessionPort":22,"builtIn":null})");
  // SSH wins over Docker; the Telnet node shows its address though the search skips it.
  EXPECT_EQ(by_id["both"]["address"], "10.1.1.1:22");
  EXPECT_EQ(by_id["telnet"]["address"], "192.168.1.9:23");
  EXPECT_EQ(by_id["telnet"]["sessionIp"], "192.168.1.9");
  EXPECT_EQ(by_id["v6"]["address"], "::1:22");
  EXPECT_EQ(by_id["myweb"]["icon"], "star");
  // A local shell has no network address, so all three fields are null, not empty or 0.
  for (const char* key : {"address", "sessionIp", "sessionPort"}) EXPECT_TRUE(by_id["local"][key].is_null()) << key;
  EXPECT_TRUE(by_id["orphan"]["groupName"].is_null());
  for (const auto& shell : tty::list_builtin_shells()) {
    // A shell missing from the answer gives a null entry here, which then fails the comparison
    // with the full object.
    const Json& entry = by_id[shell.id];
    EXPECT_EQ(text(entry), text(Json{{"sessionId", shell.id},
                                     {"sessionName", shell.name},
                                     {"icon", nullptr},
                                     {"address", nullptr},
                                     {"groupName", "未分组"},
                                     {"sessionType", 3},
                                     {"sessionIp", nullptr},
                                     {"sessionPort", nullptr},
                                     {"builtIn", true}}));
  }
}

TEST_F(SessionList, RefusesBadFiltersBeforeReading) {
  struct Case {
    std::string args;
    std::string text;
  };
  // The type is read as i32 here, not as the i16 that session_add uses, which is why the filter
  // 65539 is accepted in the table above. An array must have exactly three elements: too few and
  // too many are refused with different texts.
  const std::vector<Case> cases = {
      {R"({})", "invalid args `dto` for command `session_list`: command session_list missing required key dto"},
      {R"({"dto":{"type":"0"}})",
       "invalid args `dto` for command `session_list`: invalid type: string \"0\", expected i32"},
      {R"({"dto":{"groupId":1}})", "invalid args `dto` for command `session_list`: invalid type: integer `1`, expected a string"},
      {R"({"dto":["a"]})",
       "invalid args `dto` for command `session_list`: invalid length 1, expected struct FindSessionDto with 3 elements"},
      {R"({"dto":["a",1,"g",4]})",
       "invalid args `dto` for command `session_list`: invalid length 4, expected fewer elements in array"},
      {R"({"dto":{"type":1,"type":2}})", "invalid args `dto` for command `session_list`: duplicate field `type`"},
  };
  for (const auto& c : cases) EXPECT_EQ(err("session_list", c.args), c.text) << c.args;
}

TEST_F(SessionList, AnUnreadableRowFailsTheWholeList) {
  // SQLite stores 70000 without complaint, but it does not fit the 16-bit type. The list then
  // fails with an error naming the column; the row is not skipped.
  sql(R"(INSERT INTO "session" ("id","group_id","session_name","type","created_at") VALUES ('bad','g1','bad',70000,'2025-01-01T00:00:00+00:00');)");
  EXPECT_THAT(err("session_list", R"({"dto":{}})"), ::testing::HasSubstr("session_type"));
}

TEST_F(SessionList, ARowWithAnUnreadableTimeIsListedAfterItsDatedEquals) {
  // Times that no reader takes: a word, a date that does not exist, and none at all.
  sql(session_row({"damaged", "g1", "damaged", 0, "3", "NULL", "yesterday"}) +
      session_row({"feb30", "g1", "feb30", 0, "7", "NULL", "2025-02-30T00:00:00+00:00"}));
  // Has to exist before the first listing, or the warnings raised there would be missed.
  utils::log::Capture capture;
  for (int round = 0; round < 2; ++round) {  // the second listing reads it the same way
    Json list = ok("session_list", R"({"dto":{"groupId":"g1"}})");
    std::vector<std::string> got;
    for (const auto& entry : list) got.push_back(entry["sessionId"].get<std::string>());
    // damaged has order 3 and follows both and telnet, which have readable times. feb30 has order
    // 7 and follows v6 in the same way. myweb and local are absent because they belong to the
    // other group.
    EXPECT_EQ(got, (std::vector<std::string>{"web01", "Web01", "abc", "both", "telnet", "damaged", "v6", "feb30"}));
    auto damaged = std::find_if(list.begin(), list.end(), [](const Json& e) { return e["sessionId"] == "damaged"; });
    // Stops the test before the iterator is dereferenced if the row is missing.
    ASSERT_NE(damaged, list.end());
    EXPECT_EQ((*damaged)["sessionName"], "damaged");
    EXPECT_EQ((*damaged)["groupName"], "Default");
  }
  // Reported once per row, not at every listing.
  const auto warnings = capture.messages("app", utils::log::Level::Warn);
  // One warning after two listings shows that the second did not repeat it. The id in the prefix
  // keeps the two rows' warnings apart.
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& m) { return m.starts_with("session[damaged] has an unreadable created_at"); }),
            1);
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& m) { return m.starts_with("session[feb30] has an unreadable created_at"); }),
            1);
}

}  // namespace
}  // namespace sessions_test
