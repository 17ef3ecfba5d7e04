// The pure parts of completion: the score, the remote-path planner, the parsers and the merge.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "service/history/history_cmd_service.hpp"
#include "service/history/search_service.hpp"
#include "utils/similarity.hpp"
#include "utils/unicode.hpp"

namespace {

using module::CompletionItem;

// The score grades a candidate by the first rule that fits: equal texts, then a prefix, then a hit
// inside the text, then similarity. The GIT and ÄB cases show that letter case is ignored, also
// outside ASCII.
TEST(TextMatchScore, FollowsTheRulesInOrder) {
  struct Case {
    const char* query;
    std::string candidate;
    double score;
  };
  // The prefix scores fit 90 less 0.1 for each extra character: "git log" has 4 more than "git"
  // and gets 89.6, and "abc" has 3 more than the empty query and gets 89.7.
  const std::vector<Case> cases = {
      {"git", "git", 100},
      {"git", "git log", 89.6},
      {"git", "my git", 79.55},
      {"", "", 100},
      {"", "abc", 89.7},
      {"GIT", "git", 100},
      {"ÄB", "äb", 100},
      {"a", "b", 0},  // one-byte texts share nothing
  };
  for (const auto& c : cases) EXPECT_NEAR(service::text_match_score(c.query, c.candidate), c.score, 1e-9) << c.query;
  // With 901 extra characters the same sum gives 90 - 90.1 = -0.1. The score is not cut off at
  // zero, so callers must expect negative values.
  EXPECT_LT(service::text_match_score("git", "git" + std::string(901, 'x')), 0.0);
  // The similarity rule: dps against "docker ps" is found by none of the text rules.
  const double similar = service::text_match_score("dps", "docker ps");
  EXPECT_GT(similar, 0.0);
  // 75 is the weight of the Jaro-Winkler part, the largest of the similarity weights, so a merely
  // similar text stays below it.
  EXPECT_LT(similar, 75.0);
}

TEST(Similarity, MatchesTheKnownValues) {
  // Jaro gives 0.9444 for these two, and the shared prefix MAR adds 3 × 0.1 × 0.0556, which makes
  // 0.9611.
  EXPECT_NEAR(utils::jaro_winkler(U"MARTHA", U"MARHTA"), 0.9611, 1e-4);
  EXPECT_NEAR(utils::jaro_winkler(U"DIXON", U"DICKSONX"), 0.8133, 1e-4);
  // Three edits turn kitten into sitting, and the longer word has 7 letters.
  EXPECT_NEAR(utils::normalized_levenshtein(U"kitten", U"sitting"), 1.0 - 3.0 / 7.0, 1e-12);
  // Two empty texts count as equal; dividing by their length would be 0 / 0.
  EXPECT_DOUBLE_EQ(utils::normalized_levenshtein(U"", U""), 1.0);
  // Bigrams: "night"/"nacht" share "ht": 2 × 1 ÷ (5 + 5 − 2).
  EXPECT_DOUBLE_EQ(utils::dice_bigrams(U"night", U"nacht", 5, 5), 0.25);
  // A one-letter text has no letter pair, so nothing can be shared.
  EXPECT_DOUBLE_EQ(utils::dice_bigrams(U"a", U"ab", 1, 2), 0.0);
}

TEST(TextMatchScore, DiceIgnoresBlanks) {
  // Without the blanks both are "abcd": Dice gives 1, so the score is 65 even though the texts differ.
  EXPECT_NEAR(service::text_match_score("a b c d", "abcd"), std::max({65.0, 75.0 * utils::jaro_winkler(U"a b c d", U"abcd"),
                                                                      70.0 * utils::normalized_levenshtein(U"a b c d", U"abcd")}),
              1e-9);
  // Worked out, Levenshtein gives 70 × 4/7 = 40 and Jaro-Winkler about 56.5, so the 65 from Dice
  // wins. This bound holds without relying on the formulas above.
  EXPECT_GE(service::text_match_score("a b c d", "abcd"), 65.0);
}

// One typed line with the shell's current directory, where nullopt means that the directory is not
// known.
struct PlanCase {
  const char* line;
  std::optional<std::string> cur_dir;
  std::string command;  // empty: nothing to run
};

TEST(FsPlanner, BuildsOneQuotedFindPerTypedPath) {
  // find prints name, path and type letter on one line, the three fields that parse_find_line
  // takes apart again. The doubled backslash leaves \n for find itself to interpret.
  const std::string tail = " -printf '%f %p %y\\n' 2>/dev/null";
  // The text after the last slash becomes the name prefix and the text before it the directory. cd
  // and ls ask for directories, cat, vim and tail for files, and sudo sets no type. Only a leading
  // "./" is resolved against the current directory, so "src/ma" stays relative. The tilde stands
  // outside the quotes because the shell would not expand it inside them, and a quote in a name is
  // written as '\'' to keep the word closed.
  const std::vector<PlanCase> cases = {
      {"cd /et", "/home/u", "find '/' -maxdepth 1 -type d -name 'et*'" + tail},
      {"vim /etc/", "/home/u", "find '/etc' -maxdepth 1 -type f -name '*'" + tail},
      {"ls /", "/home/u", "find '/' -maxdepth 1 -type d -name '*'" + tail},
      {"cat ./src/ma", "/home/u", "find '/home/u/src' -maxdepth 1 -type f -name 'ma*'" + tail},
      {"tail /var/log/sys", "/home/u", "find '/var/log' -maxdepth 1 -type f -name 'sys*'" + tail},
      {"sudo vim /etc/ho", "/home/u", "find '/etc' -maxdepth 1 -name 'ho*'" + tail},
      {"cat src/ma", "/home/u", "find 'src' -maxdepth 1 -type f -name 'ma*'" + tail},
      {"cat ./x", "/", "find '/' -maxdepth 1 -type f -name 'x*'" + tail},
      {"cat ./a.b/c", "/home/u", "find '/home/u/a.b' -maxdepth 1 -type f -name 'c*'" + tail},
      {"cd ~/Do", std::nullopt, "find ~ -maxdepth 1 -type d -name 'Do*'" + tail},
      {"cat ~/src/ma", std::nullopt, "find ~/'src' -maxdepth 1 -type f -name 'ma*'" + tail},
      // A directory that starts with "-" is never read by find as an expression.
      {"cat -delete/x", std::nullopt, "find './-delete' -maxdepth 1 -type f -name 'x*'" + tail},
      // Typed shell syntax stays inside one quoted word each.
      {"cat touch pwned)/x", std::nullopt, "find 'pwned)' -maxdepth 1 -type f -name 'x*'" + tail},
      {"cat $(touch${IFS}pwned)/x", std::nullopt, "find '$(touch${IFS}pwned)' -maxdepth 1 -type f -name 'x*'" + tail},
      {"cat /tmp/`id`", std::nullopt, "find '/tmp' -maxdepth 1 -type f -name '`id`*'" + tail},
      {"cat /tmp/a;rm", std::nullopt, "find '/tmp' -maxdepth 1 -type f -name 'a;rm*'" + tail},
      {"cat /tmp/it's", std::nullopt, "find '/tmp' -maxdepth 1 -type f -name 'it'\\''s*'" + tail},
      {"cat C:\\dir\\sub/x", std::nullopt, "find 'C:/dir/sub' -maxdepth 1 -type f -name 'x*'" + tail},
      // Nothing to run.
      {"ls", "/", ""},
      {"ls ", "/", ""},
      {"cat notes", "/", ""},
      {"cat ./x", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto planned = service::plan_fs_search(c.line, c.cur_dir);
    // No path to search is a normal outcome with its own empty alternative, not an error.
    if (c.command.empty()) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(planned)) << c.line;
      continue;
    }
    auto* plan = std::get_if<service::FsPlan>(&planned);
    ASSERT_NE(plan, nullptr) << c.line;
    EXPECT_EQ(plan->command, c.command) << c.line;
  }
  // A blank line is an error, unlike "ls", which just has nothing to run.
  auto empty = service::plan_fs_search(" \t ", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<utils::Error>(empty));
  EXPECT_EQ(std::get<utils::Error>(empty).message, "Command cannot be empty");
}

// Only a dot that stands alone or leads as "./" is replaced. "../a" and inner dots pass through,
// and the root adds no second slash: "./a/b" gives "/a/b".
TEST(FsPlanner, ResolvesALeadingDotAgainstTheRoot) {
  EXPECT_EQ(service::resolve_dot_path("./a/b", "/"), "/a/b");
  EXPECT_EQ(service::resolve_dot_path(".", "/"), "/");
  EXPECT_EQ(service::resolve_dot_path("../a", "/"), "../a");
  EXPECT_EQ(service::resolve_dot_path("a/./b", "/"), "a/./b");
}

TEST(FindLines, KeepThreeFieldLinesExceptTheListedDirectory) {
  struct Case {
    const char* line;
    const char* target;
    std::optional<CompletionItem> item;
  };
  // The type letter picks the kind: d is a directory, f a file, anything else is unknown. Fields
  // are split at blanks, so "dir with space /x/dir with space d" has seven of them and is dropped
  // rather than misread.
  const std::vector<Case> cases = {
      {"etc /etc d", "/et", CompletionItem{"etc", "etc", "DIR_PATH", std::nullopt}},
      {"hosts /etc/hosts f", "/etc/", CompletionItem{"hosts", "hosts", "FILE_PATH", std::nullopt}},
      {"link /tmp/link l", "/tmp/", CompletionItem{"link", "link", "unknown", std::nullopt}},
      {"etc /etc d", "/etc/", std::nullopt},            // the directory being listed
      {"dir with space /x/dir with space d", "/x/", std::nullopt},
      {"two fields", "/x/", std::nullopt},
      {"a b c d", "/x/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(service::parse_find_line(c.line, c.target), c.item) << c.line;
}

TEST(CommandLineParser, SplitsCommandPathAndOptions) {
  using module::ParsedCommand;
  using V = std::vector<std::string>;
  // Words before the first one starting with "-" form the command: the last is the command itself
  // and those before it its parent, so "docker compose up -d" gives up under "docker compose".
  // From the first option on, all words count as options, even "fix" after -m. A line that starts
  // with an option has empty texts, not nullopt, for both.
  const std::vector<std::pair<std::string, ParsedCommand>> cases = {
      {"git", {"git", std::nullopt, std::nullopt}},
      {"git -v", {"git", std::nullopt, V{"-v"}}},
      {"git commit", {"commit", "git", std::nullopt}},
      {"git   commit", {"commit", "git", std::nullopt}},
      {"git commit -m fix", {"commit", "git", V{"-m", "fix"}}},
      {"docker compose up -d", {"up", "docker compose", V{"-d"}}},
      {"-x foo", {"", "", V{"-x", "foo"}}},
  };
  for (const auto& [line, parsed] : cases) {
    auto got = service::parse_command_line(line);
    ASSERT_TRUE(got) << line;
    EXPECT_EQ(*got, parsed) << line;
  }
  auto blank = service::parse_command_line(" \t");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Input command string cannot be empty");
}

TEST(CompletionMerge, KeepsSourceOrderAndTheFirstOfEachValue) {
  const CompletionItem history{"git", "git", "HISTORY_CMD", std::nullopt};
  const CompletionItem dictionary{"git", "git", "CMD", "the stupid content tracker"};
  const CompletionItem gitk{"gitk", "gitk", "CMD", std::nullopt};
  const CompletionItem shortcut{"deploy", "id-1", "SHORTCUT_CMD", std::nullopt};
  std::ostringstream errors;
  // The failing source stands third on purpose: its message goes to the stream, and gitk from the
  // source after it must still arrive. The dictionary's git is dropped although its kind and
  // remark differ from the history entry.
  const auto merged = service::merge_sources(
      {std::vector<CompletionItem>{history}, std::vector<CompletionItem>{shortcut, shortcut},
       utils::fail("Input command string cannot be empty"), std::vector<CompletionItem>{dictionary, gitk}},
      errors);
  EXPECT_EQ(merged, (std::vector<CompletionItem>{history, shortcut, gitk}));
  EXPECT_EQ(errors.str(), "Error during search: Input command string cannot be empty\n");
}

}  // namespace
