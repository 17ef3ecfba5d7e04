// The command history through the dispatcher: recording, listing, ranking and the wholesale
// replacement, on a fresh database per test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/history/history_cmd_service.hpp"
#include "unit/records/records_fixture.hpp"

namespace {

using records_test::Json;

class HistoryTest : public records_test::RecordsTest {
 protected:
  void add(const std::string& cmd, const std::string& session = "s1", const std::string& type = "1") {
    ok("history_cmd_add", Json{{"addHistoryCmdDto", {{"cmd", cmd}, {"type", type}, {"sessionId", session}}}});
  }
  std::vector<std::string> labels(const Json& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item["label"].get<std::string>());
    return out;
  }
  std::vector<std::string> listed(const Json& cmd1, const Json& type = nullptr, const std::string& session = "s1") {
    return labels(ok("history_cmd_list", Json{{"sessionId", session}, {"type", type}, {"cmd1", cmd1}}));
  }
  const service::HistoryCmdService& history() const { return *services().history_cmds; }
};

TEST_F(HistoryTest, RecordsTrimmedLinesAtRunningPositionsSharedByEveryType) {
  add("  ls -la  ");
  add("   ", "s1", "0");
  add("pwd", "s2");
  add("ls -la");
  EXPECT_EQ(rows(R"(SELECT "cmd","type","session_id","index" FROM history_cmd ORDER BY id)"),
            (std::vector<Json>{{{"cmd", "ls -la"}, {"type", "1"}, {"session_id", "s1"}, {"index", 1}},
                               {{"cmd", ""}, {"type", "0"}, {"session_id", "s1"}, {"index", 2}},
                               {{"cmd", "pwd"}, {"type", "1"}, {"session_id", "s2"}, {"index", 1}},
                               {{"cmd", "ls -la"}, {"type", "1"}, {"session_id", "s1"}, {"index", 3}}}));
  EXPECT_EQ(listed(nullptr), (std::vector<std::string>{"ls -la", ""}));
}

TEST_F(HistoryTest, ListMatchesTheTypedPrefixCaseSensitivelyWithLiveWildcards) {
  for (const char* line : {"git status", "git", "gitk", "kill 12", "killall x"}) add(line);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"git", {"gitk", "git status"}},
      {"kill", {"killall x"}},
      {"Git", {}},
      {"g_t", {"gitk", "git", "git status"}},  // "_" stands for one character, and git is not g_t
      {"%", {"killall x", "gitk", "git", "git status"}},
  };
  for (const auto& [cmd1, expected] : cases) EXPECT_EQ(listed(cmd1), expected) << cmd1;
  // Without a typed text the kill lines are listed too.
  EXPECT_EQ(listed(""), (std::vector<std::string>{"killall x", "kill 12", "gitk", "git", "git status"}));
  EXPECT_EQ(listed(nullptr, ""), std::vector<std::string>{});
  EXPECT_EQ(listed(nullptr, nullptr, "other"), std::vector<std::string>{});
}

TEST_F(HistoryTest, ListShowsEachLineOnceWithItsNewestId) {
  // ls at positions 1 and 3, pwd at 2: ls is the most recent, under the id of its later row.
  add("ls");
  add("pwd");
  add("ls");
  const Json items = ok("history_cmd_list", Json{{"sessionId", "s1"}, {"type", nullptr}, {"cmd1", nullptr}});
  EXPECT_EQ(items, Json::parse(R"([{"label":"ls","value":"3","type":"HISTORY_CMD","desc":null},
                                   {"label":"pwd","value":"2","type":"HISTORY_CMD","desc":null}])"));
}

TEST_F(HistoryTest, ListKeepsTheHundredMostRecentLines) {
  std::vector<module::AddHistoryCmdDTO> records;
  for (int i = 1; i <= 150; ++i) records.push_back({"cmd " + std::to_string(i), "0", "s1"});
  ASSERT_TRUE(history().replace_history_cmds("s1", records));
  const auto got = listed(nullptr);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), "cmd 150");
  EXPECT_EQ(got.back(), "cmd 51");
}

TEST_F(HistoryTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"addHistoryCmdDto", {{"cmd", 5}, {"type", "1"}, {"sessionId", "s"}}}}, "invalid type: integer `5`, expected a string"},
      {Json{{"addHistoryCmdDto", {"ls", "1"}}}, "invalid length 2, expected struct AddHistoryCmdDTO with 3 elements"},
      {Json{{"addHistoryCmdDto", {{"cmd", "ls"}, {"type", "1"}}}}, "missing field `sessionId`"},
  };
  for (const auto& [args, reason] : cases) EXPECT_NE(refused("history_cmd_add", args).find(reason), std::string::npos) << args.dump();
  // The array form is accepted.
  ok("history_cmd_add", Json{{"addHistoryCmdDto", {"ls", "1", "s1"}}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_cmd"), 1);
}

TEST_F(HistoryTest, ReplacementRenumbersAndTheNextRecordingFollowsIt) {
  add("old");
  add("old", "s2");
  ASSERT_TRUE(history().replace_history_cmds("s1", {{"  a ", "0", "s1"}, {"b", "0", "s1"}, {"c", "0", "s1"}}));
  add("d");
  EXPECT_EQ(rows(R"(SELECT "cmd","index" FROM history_cmd WHERE session_id='s1' ORDER BY "index")"),
            (std::vector<Json>{{{"cmd", "  a "}, {"index", 1}},
                               {{"cmd", "b"}, {"index", 2}},
                               {{"cmd", "c"}, {"index", 3}},
                               {{"cmd", "d"}, {"index", 4}}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_cmd WHERE session_id='s2'"), 1);

  ASSERT_TRUE(history().replace_history_cmds("s1", {}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_cmd WHERE session_id='s1'"), 0);
}

TEST_F(HistoryTest, ReplacementOfTenThousandLinesGoesInOverSeveralStatements) {
  std::vector<module::AddHistoryCmdDTO> records;
  for (int i = 1; i <= 10000; ++i) records.push_back({"line " + std::to_string(i), "0", "s1"});
  ASSERT_TRUE(history().replace_history_cmds("s1", records));
  EXPECT_EQ(one(R"(SELECT COUNT(*) AS n, MIN("index") AS lo, MAX("index") AS hi FROM history_cmd)"),
            (Json{{"n", 10000}, {"lo", 1}, {"hi", 10000}}));
  EXPECT_EQ(one(R"(SELECT cmd FROM history_cmd WHERE "index" = 10000)")["cmd"], "line 10000");
}

class HistoryFailingLastChunk : public HistoryTest {
 protected:
  // Fails the insert of the last record only, long after the delete and the first chunks.
  std::vector<std::string> triggers() const override {
    return {R"(CREATE TRIGGER fail_last BEFORE INSERT ON history_cmd WHEN NEW."index" = 9000
               BEGIN SELECT RAISE(ABORT, 'disk full'); END;)"};
  }
};

TEST_F(HistoryFailingLastChunk, KeepsTheOldHistoryWhenAnInsertFails) {
  add("kept 1");
  add("kept 2");
  std::vector<module::AddHistoryCmdDTO> records;
  for (int i = 1; i <= 9000; ++i) records.push_back({"new", "0", "s1"});
  auto replaced = history().replace_history_cmds("s1", records);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "disk full");
  EXPECT_EQ(rows(R"(SELECT cmd FROM history_cmd ORDER BY "index")"),
            (std::vector<Json>{{{"cmd", "kept 1"}}, {{"cmd", "kept 2"}}}));
}

// The replacement widens the page cache for its own transaction only: whatever the connection was
// set to before, it is set to afterwards, when the replacement fails too.
TEST_F(HistoryFailingLastChunk, LeavesTheConnectionsCacheSettingAsItWas) {
  std::vector<module::AddHistoryCmdDTO> good, failing;
  for (int i = 1; i <= 9000; ++i) {
    good.push_back({"line " + std::to_string(i), "0", "s1"});
    failing.push_back({"new", "0", "s1"});
  }
  good.pop_back();  // stops short of the position the trigger refuses
  // SQLite's default, pages rather than KiB, and a setting wider than the replacement's own.
  for (const std::int64_t setting : {std::int64_t{-2000}, std::int64_t{500}, std::int64_t{-200000}}) {
    exec("PRAGMA cache_size = " + std::to_string(setting));
    ASSERT_TRUE(history().replace_history_cmds("s1", good)) << setting;
    EXPECT_EQ(count("PRAGMA cache_size"), setting);
    EXPECT_EQ(count(R"(SELECT COUNT(*) FROM history_cmd WHERE session_id = 's1')"), 8999) << setting;
    EXPECT_FALSE(history().replace_history_cmds("s1", failing)) << setting;
    EXPECT_EQ(count("PRAGMA cache_size"), setting);
    EXPECT_EQ(one(R"(SELECT cmd FROM history_cmd WHERE "index" = 8999)")["cmd"], "line 8999") << setting;
  }
}

class HistoryFailingInsert : public HistoryTest {
 protected:
  std::vector<std::string> triggers() const override {
    return {R"(CREATE TRIGGER fail_add BEFORE INSERT ON history_cmd WHEN NEW.cmd = 'boom'
               BEGIN SELECT RAISE(ABORT, 'no room'); END;)"};
  }
};

TEST_F(HistoryFailingInsert, AFailedRecordingRejectsWithTheDatabaseText) {
  EXPECT_EQ(rejected("history_cmd_add", Json{{"addHistoryCmdDto", {{"cmd", "boom"}, {"type", "1"}, {"sessionId", "s1"}}}}),
            "no room");
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_cmd"), 0);
}

TEST_F(HistoryTest, ANullTypeRowFailsTheList) {
  add("ls");
  exec(R"(INSERT INTO history_cmd (cmd, type, session_id, "index") VALUES ('pwd', NULL, 's1', 2))");
  const std::string error = rejected("history_cmd_list", Json{{"sessionId", "s1"}, {"type", nullptr}, {"cmd1", nullptr}});
  EXPECT_NE(error.find("type"), std::string::npos) << error;
}

TEST_F(HistoryTest, RankingWeighsCountByTheRootOfTheLatestPosition) {
  std::vector<module::AddHistoryCmdDTO> records;
  for (const char* line : {"git status", "git status", "git status", "git", "git", "kill 9 1", "x", "x", "x", "git log"})
    records.push_back({line, "0", "s1"});
  records.push_back({"  ls -l ", "0", "s1"});
  records.push_back({"other", "0", "s2"});
  ASSERT_TRUE(history().replace_history_cmds("s1", records));

  auto git = history().history_cmd_rank_query("git", "s1");
  ASSERT_TRUE(git);
  ASSERT_EQ(git->size(), 2u);
  EXPECT_EQ((*git)[0].value, "git status");  // 3 × √3 ≈ 5.196
  EXPECT_EQ((*git)[1].value, "git log");     // 1 × √10 ≈ 3.162

  auto ls = history().history_cmd_rank_query("  ls", "s1");
  ASSERT_TRUE(ls);
  ASSERT_EQ(ls->size(), 1u);
  EXPECT_EQ((*ls)[0], (module::CompletionItem{"  ls -l ", "ls -l", "HISTORY_CMD", std::nullopt}));

  auto kill = history().history_cmd_rank_query("kill", "s1");
  ASSERT_TRUE(kill);
  EXPECT_TRUE(kill->empty());

  auto any = history().history_cmd_rank_query("%", "s1");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->size(), 3u);  // at most three
}

TEST_F(HistoryTest, RankingTakesOnlyTheTwoHundredMostFrequentLines) {
  // 200 lines used twice early on (scores at most 2 × √400 = 40), one line used 10,000 times, then
  // 50 lines used once at the very end (scores above √10400 ≈ 102): the late ones would outrank
  // the frequent ones, but only the 200 most frequent lines are ranked at all.
  std::vector<module::AddHistoryCmdDTO> records;
  for (int i = 0; i < 200; ++i) records.push_back({"often " + std::to_string(i), "0", "s1"});
  for (int i = 0; i < 200; ++i) records.push_back({"often " + std::to_string(i), "0", "s1"});
  for (int i = 0; i < 10000; ++i) records.push_back({"zzz", "0", "s1"});
  for (int i = 0; i < 50; ++i) records.push_back({"late " + std::to_string(i), "0", "s1"});
  ASSERT_TRUE(history().replace_history_cmds("s1", records));
  auto ranked = history().history_cmd_rank_query("often", "s1");
  ASSERT_TRUE(ranked);
  ASSERT_EQ(ranked->size(), 3u);
  auto mixed = history().history_cmd_rank_query("", "s1");
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 3u);
  EXPECT_EQ((*mixed)[0].value, "zzz");
  for (const auto& item : *mixed) EXPECT_EQ(item.value.rfind("late", 0), std::string::npos) << item.value;
  auto late = history().history_cmd_rank_query("late", "s1");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->size(), 3u);  // ranked once the frequent lines no longer crowd them out
}

TEST(HistoryRanking, IsStableAndPutsADamagedPositionLast) {
  std::vector<module::HistoryCmdStat> rows = {{"a", 5, 9}, {"broken", 9, -4}, {"b", 2, 100}, {"c", 1, 400}, {"d", 5, 9}};
  std::vector<std::string> order;
  for (const auto& row : service::rank_history(rows)) order.push_back(row.cmd);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a", "d", "broken"}));
}

}  // namespace
