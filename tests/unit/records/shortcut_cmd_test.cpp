// Shortcut commands and completion through the dispatcher, on a fresh database per test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/history/search_service.hpp"
#include "unit/records/records_fixture.hpp"
#include "utils/log.hpp"

namespace {

using records_test::Json;

Json dto(const std::string& name, const std::string& cmd, Json groups = nullptr, Json order = nullptr) {
  return Json{{"name", name}, {"desc", nullptr}, {"cmd", cmd}, {"args", nullptr},
              {"groups", std::move(groups)}, {"source_url", nullptr}, {"order", std::move(order)}};
}

class ShortcutTest : public records_test::RecordsTest {
 protected:
  std::string add(const Json& record) { return ok("shortcut_cmd_add", Json{{"dto", record}}).get<std::string>(); }
  std::vector<std::string> found_names(const Json& group, const Json& name = nullptr) {
    std::vector<std::string> out;
    for (const auto& entry : ok("shortcut_cmd_find", Json{{"groupId", group}, {"name", name}}))
      out.push_back(entry[0]["name"].get<std::string>());
    return out;
  }
  std::string group_id(const std::string& name) {
    return one("SELECT id FROM \"group\" WHERE type = 2 AND name = '" + name + "'")["id"].get<std::string>();
  }
};

TEST_F(ShortcutTest, AddStoresTheRowAndOneLinkPerListedGroup) {
  exec(R"(INSERT INTO "group" (id, name, type, created_at) VALUES ('g1', 'ops', 1, '2024-01-01T00:00:00Z'))");
  const std::string id = add(dto("deploy", "make deploy", Json::array({"ops", "ops", "web"}), -32768));
  EXPECT_TRUE(records_test::is_uuid_v4(id));
  const Json row = one("SELECT name, \"desc\", cmd, \"order\", args, source_url, updated_at FROM shortcut_cmd");
  EXPECT_EQ(row, (Json{{"name", "deploy"}, {"desc", nullptr}, {"cmd", "make deploy"}, {"order", -32768},
                       {"args", nullptr}, {"source_url", nullptr}, {"updated_at", nullptr}}));
  // The session group "ops" of type 1 is not used; "ops" of type 2 is made once, linked twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"group\" WHERE type = 2"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shortcut_cmd_group WHERE shortcut_cmd_id = '" + id + "' AND group_id = '" +
                  group_id("ops") + "'"),
            2);
  for (const Json& groups : {Json(nullptr), Json::array()}) {
    const std::string bare = add(dto("bare", "ls", groups));
    EXPECT_EQ(count("SELECT COUNT(*) FROM shortcut_cmd_group WHERE shortcut_cmd_id = '" + bare + "'"), 0);
  }
  Json no_groups = dto("none", "ls");
  no_groups.erase("groups");
  no_groups["args"] = "x";
  const std::string none = add(no_groups);
  EXPECT_EQ(one("SELECT args FROM shortcut_cmd WHERE id = '" + none + "'")["args"], "\"x\"");
}

TEST_F(ShortcutTest, BadRecordsAreRefusedBeforeAnythingIsWritten) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array({"n", nullptr, "c", nullptr, nullptr, nullptr}), "invalid length 6, expected struct Shortcut_Cmd_Dto with 7 elements"},
      {Json::array({"n", nullptr, "c", nullptr, nullptr, nullptr, nullptr, 1}), "fewer elements in array"},
      {nullptr, "invalid type: null, expected struct Shortcut_Cmd_Dto"},
      {dto("n", "c", nullptr, 32768), "invalid value: "},
      {dto("n", "c", nullptr, 1.5), "invalid type: "},
      {dto("n", "c", Json::array({3})), "invalid type: integer `3`, expected a string"},
      {Json{{"cmd", "c"}}, "missing field `name`"},
  };
  for (const auto& [record, reason] : cases)
    EXPECT_NE(refused("shortcut_cmd_add", Json{{"dto", record}}).find(reason), std::string::npos) << record.dump();
  const auto twice = call("shortcut_cmd_add", std::string(R"({"dto":{"name":"a","name":"b","cmd":"c"}})"));
  EXPECT_FALSE(twice.resolved);
  EXPECT_NE(twice.error().find("duplicate field `name`"), std::string::npos) << twice.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM shortcut_cmd"), 0);
}

TEST_F(ShortcutTest, UpdateRewritesEveryFieldAndRelinks) {
  Json first = dto("a", "ls", Json::array({"one", "two"}), 3);
  first["desc"] = "old";
  const std::string id = add(first);
  EXPECT_EQ(ok("shortcut_cmd_upd", Json{{"dto", dto("b", "pwd", Json::array({"three"}))}, {"shortcutCmdId", id}}), id);
  const Json row = one("SELECT name, \"desc\", cmd, \"order\", updated_at IS NOT NULL AS stamped FROM shortcut_cmd");
  EXPECT_EQ(row, (Json{{"name", "b"}, {"desc", nullptr}, {"cmd", "pwd"}, {"order", nullptr}, {"stamped", 1}}));
  EXPECT_EQ(rows("SELECT group_id FROM shortcut_cmd_group"), (std::vector<Json>{{{"group_id", group_id("three")}}}));
  // Groups that lost their last command stay.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"group\" WHERE type = 2"), 3);

  EXPECT_EQ(rejected("shortcut_cmd_upd", Json{{"dto", dto("c", "x", Json::array())}, {"shortcutCmdId", "nope"}}),
            "None of the records are updated");
  EXPECT_EQ(count("SELECT COUNT(*) FROM shortcut_cmd_group"), 1);
}

TEST_F(ShortcutTest, FindFiltersByGroupAndWordAndOrdersByOrderThenNewest) {
  const std::string a = add(dto("ls", "ls -la", Json::array({"A", "B"}), 2));
  add(dto("grep", "grep -r", Json::array({"B"})));  // no order: first
  add(dto("older", "echo", nullptr, 1));
  add(dto("newer", "echo", nullptr, 1));
  // A row synchronised from elsewhere keeps another time form; it is placed by its instant.
  exec(R"(INSERT INTO shortcut_cmd (id, name, cmd, "order", created_at) VALUES ('z', 'synced', 'echo', 1, '2000-01-01 08:00:00+08:00'))");
  exec(R"(UPDATE shortcut_cmd SET created_at = '2001-01-01T00:00:00Z' WHERE name = 'older')");
  exec(R"(UPDATE shortcut_cmd SET created_at = '2002-01-01T00:00:00Z' WHERE name = 'newer')");

  EXPECT_EQ(found_names("-1"), (std::vector<std::string>{"grep", "newer", "older", "synced", "ls"}));
  const Json in_a = ok("shortcut_cmd_find", Json{{"groupId", group_id("A")}, {"name", nullptr}});
  ASSERT_EQ(in_a.size(), 1u);
  EXPECT_EQ(in_a[0][0]["id"], a);
  ASSERT_EQ(in_a[0][1].size(), 1u);  // only its link to A
  EXPECT_EQ(in_a[0][1][0]["group_id"], group_id("A"));
  const Json all = ok("shortcut_cmd_find", Json{{"groupId", "-1"}});
  EXPECT_EQ(all[4][1].size(), 2u);
  EXPECT_EQ(all[1][1], Json::array());

  const std::vector<std::pair<std::string, std::vector<std::string>>> words = {
      {"", {"grep", "newer", "older", "synced", "ls"}},
      {"%", {"grep", "newer", "older", "synced", "ls"}},
      {"l_", {"older", "ls"}},
      {"LS", {}},
      {"-r", {"grep"}},  // matched inside the command text
  };
  for (const auto& [word, names] : words) EXPECT_EQ(found_names("-1", word), names) << word;
  EXPECT_EQ(found_names("no-such-group"), std::vector<std::string>{});
  EXPECT_EQ(rejected("shortcut_cmd_find", Json{{"name", "x"}}), "group_id is empty");
  EXPECT_EQ(rejected("shortcut_cmd_find", Json{{"groupId", nullptr}}), "group_id is empty");
}

TEST_F(ShortcutTest, FindByIdGivesTheEditFormWithGroupNames) {
  Json record = dto("deploy", "make {{target}}", Json::array({"ops", "web", "ops"}), 4);
  record["args"] = Json::array({{{"name", "target"}, {"defaultValue", "all"}}});
  record["source_url"] = "https://example.invalid/x";
  const std::string id = add(record);
  exec("DELETE FROM \"group\" WHERE name = 'web'");
  const Json got = ok("shortcut_cmd_find_by_id", Json{{"id", id}});
  EXPECT_EQ(got, (Json{{"id", id}, {"name", "deploy"}, {"desc", nullptr}, {"cmd", "make {{target}}"},
                       {"args", record["args"]}, {"order", 4}, {"matchArgs", nullptr},
                       {"groups", Json::array({"ops"})}, {"source_url", "https://example.invalid/x"}}));
  const std::string bare = add(dto("bare", "ls"));
  EXPECT_EQ(ok("shortcut_cmd_find_by_id", Json{{"id", bare}})["groups"], Json::array());
  EXPECT_EQ(rejected("shortcut_cmd_find_by_id", Json{{"id", "missing"}}), "快捷命令id 不存在");
}

TEST_F(ShortcutTest, DeleteRemovesTheRowAndLinksAndLogsEvenAnUnknownId) {
  const std::string id = add(dto("a", "ls", Json::array({"ops"})));
  EXPECT_EQ(ok("shortcut_cmd_del", Json{{"shortcutCmdId", id}}), nullptr);
  EXPECT_EQ(ok("shortcut_cmd_del", Json{{"shortcutCmdId", "unknown"}}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shortcut_cmd"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shortcut_cmd_group"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"group\" WHERE type = 2"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deletion_log WHERE entity_type = 'shortcut_cmd' AND entity_id IN ('" + id +
                  "', 'unknown')"),
            2);
}

class ShortcutFailingLink : public ShortcutTest {
 protected:
  std::vector<std::string> triggers() const override {
    return {R"(CREATE TRIGGER fail_link BEFORE INSERT ON shortcut_cmd_group BEGIN SELECT RAISE(ABORT, 'link refused'); END;)"};
  }
};

TEST_F(ShortcutFailingLink, AFailedLinkLeavesNoRowNoLinkAndNoNewGroup) {
  EXPECT_EQ(rejected("shortcut_cmd_add", Json{{"dto", dto("a", "ls", Json::array({"fresh"}))}}), "link refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM shortcut_cmd"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"group\" WHERE name = 'fresh'"), 0);
}

class ShortcutFailingLog : public ShortcutTest {
 protected:
  std::vector<std::string> triggers() const override {
    return {R"(CREATE TRIGGER fail_log BEFORE INSERT ON deletion_log BEGIN SELECT RAISE(ABORT, 'log refused'); END;)"};
  }
};

TEST_F(ShortcutFailingLog, AFailedLogEntryKeepsTheCommandAndItsLinks) {
  const std::string id = add(dto("a", "ls", Json::array({"ops"})));
  EXPECT_EQ(rejected("shortcut_cmd_del", Json{{"shortcutCmdId", id}}), "创建删除日志失败");
  EXPECT_EQ(count("SELECT COUNT(*) FROM shortcut_cmd"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shortcut_cmd_group"), 1);
}

// ---- completion without a channel ----

class CompletionTest : public ShortcutTest {
 protected:
  void SetUp() override {
    ShortcutTest::SetUp();
    exec(R"(INSERT INTO cmd (id, p_cmd, "desc", cmd, options) VALUES
      ('1', NULL, 'tracker', 'git', '[{"names":["--version"],"desc":"show"},{"names":["-C"]}]'),
      ('2', NULL, NULL, 'gitk', NULL),
      ('3', 'git', 'record', 'commit', '[{"names":["-m","--message"],"desc":"text"}]'),
      ('4', 'git', NULL, 'config', NULL),
      ('5', 'docker compose', NULL, 'up', NULL),
      ('6', 'docker compose', NULL, 'u', NULL),
      ('7', NULL, NULL, 'broken', '{"names":5}'))");
  }
  Json complete(const std::string& cmd1, Json prompt = Json::object()) {
    return ok("shortcut_cmd_find_", Json{{"cmd1", cmd1}, {"channelId", nullptr}, {"curDir", nullptr},
                                          {"sessionId", "s1"}, {"commandPrompt", std::move(prompt)}});
  }
  std::vector<std::string> values(const Json& items, const std::string& type = "") {
    std::vector<std::string> out;
    for (const auto& item : items)
      if (type.empty() || item["type"] == type) out.push_back(item["value"].get<std::string>());
    return out;
  }
};

TEST_F(CompletionTest, TheDictionaryCompletesCommandsSubCommandsAndOptions) {
  const Json dictionary_only = {{"historicalCommandPrompt", false}, {"shortcutCmdPrompt", false}, {"dirPrompt", false}};
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::string, V>> cases = {
      {"gi", {"git", "gitk"}},
      {"git", {"git", "gitk"}},
      {"git\t", {"git", "gitk"}},  // only a blank switches to the sub-commands
      {"git ", {"commit", "config", "--version", "-C"}},
      {"git co", {"commit", "config"}},
      {"git   co", {"commit", "config"}},
      {"git commit", {}},
      {"git commit ", {"-m", "--message"}},
      {"git commit --m", {"--message"}},
      {"git commit -m fi", {}},
      {"git --", {"--version"}},
      {"docker compose u", {"up"}},
      {"g_t", {"git", "gitk"}},
      {"broken -", {}},  // damaged options give nothing
      {"gitk -", {}},    // no options stored
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(values(complete(line, dictionary_only)), expected) << line;
  const Json items = complete("git", dictionary_only);
  EXPECT_EQ(items[0], (Json{{"label", "git"}, {"value", "git"}, {"type", "CMD"}, {"desc", "tracker"}}));
}

TEST_F(CompletionTest, SourcesMergeInFixedOrderAndSwitchesTurnThemOff) {
  ok("history_cmd_add", Json{{"addHistoryCmdDto", {{"cmd", "git"}, {"type", "1"}, {"sessionId", "s1"}}}});
  ok("history_cmd_add", Json{{"addHistoryCmdDto", {{"cmd", "gitk --all"}, {"type", "1"}, {"sessionId", "s1"}}}});
  const std::string lg = add(dto("git log", "git log --oneline"));
  const std::string my = add(dto("my git", "git status"));
  add(dto("Docker ps", "docker ps"));
  // A history "git" and a dictionary "git" share one value: the history one is kept.
  const Json all = complete("gi");
  EXPECT_EQ(all[1], (Json{{"label", "git"}, {"value", "git"}, {"type", "HISTORY_CMD"}, {"desc", nullptr}}));
  EXPECT_EQ(values(all), (std::vector<std::string>{"gitk --all", "git", lg, my, "gitk"}));

  EXPECT_EQ(values(complete("git", Json{{"historicalCommandPrompt", false}, {"cmdPrompt", false}})),
            (std::vector<std::string>{lg, my}));
  EXPECT_EQ(complete("git", Json{{"historicalCommandPrompt", false}, {"shortcutCmdPrompt", false},
                                 {"cmdPrompt", false}, {"dirPrompt", false}}),
            Json::array());
  // An empty line: every shortcut, ranked by length; the dictionary's failure goes to stderr only.
  EXPECT_EQ(values(complete("", Json{{"historicalCommandPrompt", false}, {"dirPrompt", false}})).size(), 3u);
  EXPECT_EQ(values(complete("dps", Json{{"historicalCommandPrompt", false}, {"cmdPrompt", false}})),
            std::vector<std::string>{});  // "Docker ps" is not found by a case-sensitive pattern
}

// Typed lines carry passwords and tokens ("mysql -p…"): no record at Info or above holds one, and
// what the debug records hold stays on one line with its controls escaped.
TEST_F(CompletionTest, TypedLinesAndQueriesAreLoggedAtDebugOnlyOnOneLine) {
  utils::log::Capture capture;
  const std::string line = "mysql -pS3cret\x1b[2J\nrm";
  ok("history_cmd_add", Json{{"addHistoryCmdDto", {{"cmd", line}, {"type", "1"}, {"sessionId", "s1"}}}});
  ok("history_cmd_list", Json{{"sessionId", "s1"}, {"type", nullptr}, {"cmd1", line}});
  complete(line);
  service::plan_fs_search("cat /tmp/S3cret\x1b[2J\n/", std::nullopt);
  bool seen_at_debug = false;
  for (const auto& record : capture.records()) {
    if (record.message.find("S3cret") == std::string::npos) continue;
    EXPECT_LT(record.level, utils::log::Level::Info) << record;
    seen_at_debug = true;
    EXPECT_EQ(record.message.find_first_of("\n\r\x1b"), std::string::npos) << record;
  }
  EXPECT_TRUE(seen_at_debug) << "the lines are still there for debugging";
}

TEST_F(CompletionTest, BadArgumentsAreRefused) {
  EXPECT_NE(refused("shortcut_cmd_find_", Json{{"cmd1", "x"}, {"channelId", "abc"}, {"sessionId", "s"}, {"commandPrompt", Json::object()}})
                .find("invalid args `channelId` for command `shortcut_cmd_find_`: unsupported token format"),
            std::string::npos);
  EXPECT_NE(refused("shortcut_cmd_find_", Json{{"cmd1", "x"}, {"sessionId", "s"}}).find("commandPrompt"), std::string::npos);
  EXPECT_NE(refused("shortcut_cmd_find_", Json{{"cmd1", "x"}, {"sessionId", "s"}, {"commandPrompt", "on"}}).find("commandPrompt"),
            std::string::npos);
  EXPECT_NE(refused("shortcut_cmd_find_", Json{{"cmd1", 5}, {"sessionId", "s"}, {"commandPrompt", Json::object()}})
                .find("invalid type: integer `5`, expected a string"),
            std::string::npos);
  // An unregistered channel only leaves the remote names out.
  EXPECT_EQ(values(ok("shortcut_cmd_find_", Json{{"cmd1", "gi"}, {"channelId", "7d0e7a1c-1111-4222-8333-944455556666"},
                                                 {"sessionId", "s1"}, {"commandPrompt", Json::object()}})),
            (std::vector<std::string>{"git", "gitk"}));
}

}  // namespace
