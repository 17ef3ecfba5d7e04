/*
 * Checks the join of a `top` listing with a `ps` listing by pid, and the filter on the command
 * line. `top` gives the order, the user and the usage figures; `ps` gives the process name and the
 * full command line. A process must be readable in both listings to appear in the result. The `ps`
 * columns are found by position from the heading, so the blanks in these texts matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tty/monitor/process_list.hpp"

namespace {

using tty::monitor::parse_process_list;

// Captured from Debian 12 (top's awk columns, then ps), trimmed to a few processes.
const std::string kTop =
    "root 7115 140.0 2.9 709252 WebKitWeb+\n"
    "nvtest 9274 0.0 0.0 5480 sleep\n"
    "root 2 0.0 0.0 0 kthreadd\n"
    "www 9300 0.0 0.1 9000 nginx\n"
    "root 9301 0.0 0.0 100 tmux: server\n"  // a command name with a blank: seven words
    "root 9999 0.0 0.0 100 gone\r\n";       // ended before ps ran
// The second COMMAND in the heading starts at byte 22, and that is where the command line begins
// in each row. Keep the padding when adding a process. Pid 1 is missing from kTop and so gives no
// row.
const std::string kPs =
    "  PID COMMAND         COMMAND\n"
    "    1 process_api     /process_api --firecracker-init\n"
    "    2 kthreadd        [kthreadd]\n"
    " 7115 WebKitWebProces /usr/lib/WebKitWebProcess 7\n"
    " 9274 sleep           sleep 4242\r\n"
    " 9300 nginx           /usr/sbin/NGINX -c /etc/nginx/nginx.conf  \n"
    " 9301 tmux: server    tmux\n";

// Keeps the rows' order, so a comparison of the result checks the sorting as well as the choice of
// processes.
std::vector<std::string> pids(const std::vector<tty::monitor::ProcessRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.pid);
  return out;
}

// Four of the six `top` lines survive: 9301 has a word too many and 9999 is not in `ps`.
TEST(ProcessList, JoinsTopWithPsInTopsOrder) {
  auto rows = parse_process_list(kTop, kPs, std::nullopt);
  EXPECT_EQ(pids(rows), (std::vector<std::string>{"7115", "9274", "2", "9300"}));
  const auto& sleep = rows[1];
  EXPECT_EQ(sleep.user, "nvtest");
  EXPECT_EQ(sleep.cpu_percentage, "0.0");
  EXPECT_EQ(sleep.mem_percentage, "0.0");
  EXPECT_EQ(sleep.mem, "5480");
  EXPECT_EQ(sleep.process, "sleep");
  // The carriage return that ends this `ps` line must not get into the command line.
  EXPECT_EQ(sleep.task, "sleep 4242");
  // `top` shortened this name to WebKitWeb+, so the value shows that the name is taken from `ps`.
  EXPECT_EQ(rows[0].process, "WebKitWebProces");
  EXPECT_EQ(utils::json::to_text(sleep),
            R"({"pid":"9274","user":"nvtest","mem":"5480","cpu_percentage":"0.0","mem_percentage":"0.0","process":"sleep","task":"sleep 4242"})");
}

TEST(ProcessList, FiltersOnTheCommandLineInAnyCase) {
  struct Case {
    std::optional<std::string> task;
    std::vector<std::string> pids;
  };
  // No filter and an empty filter both keep the four joined rows.
  const std::vector<Case> cases = {
      {std::nullopt, {"7115", "9274", "2", "9300"}},
      {"", {"7115", "9274", "2", "9300"}},
      {"nginx", {"9300"}},
      {"NGINX -C", {"9300"}},
      {"sleep 4242", {"9274"}},
      {"nvtest", {}},  // only the command line counts, never the user
  };
  for (const auto& c : cases) EXPECT_EQ(pids(parse_process_list(kTop, kPs, c.task)), c.pids) << c.task.value_or("<none>");
  // The case folding must reach beyond ASCII, where an upper-case Ä and a lower-case ä are
  // different byte sequences.
  const std::string ps_unicode = "  PID COMMAND         COMMAND\n 9274 sleep           /opt/ÄRGER/run\n";
  EXPECT_EQ(pids(parse_process_list(kTop, ps_unicode, "ärger")), std::vector<std::string>{"9274"});
}

TEST(ProcessList, OddPsListingsNeverBreakTheJoin) {
  struct Case {
    const char* what;
    std::string ps;
    std::vector<std::string> pids;
  };
  // A heading without a second column gives no rows at all. In the short-line case one row ends
  // before byte 22 and the other has its pid out of place, so neither joins although kTop has both
  // pids.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one C in the heading", "  PID COMMAND\n 9274 sleep\n", {}},
      {"short line", "  PID COMMAND         COMMAND\n 9274 sleep\n 2 kthreadd        [kthreadd]\n", {}},
      {"later pid wins", "  PID COMMAND         COMMAND\n 9274 a               first\n 9274 sleep           second\n", {"9274"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pids(parse_process_list(kTop, c.ps, std::nullopt)), c.pids) << c.what;
  // Index 3 is the later-pid row of the table above; a case inserted before it would shift this.
  auto later = parse_process_list(kTop, cases[3].ps, std::nullopt);
  EXPECT_EQ(later.at(0).task, "second");

  // A multi-byte short name that reaches into the next column is cut at a character boundary.
  const std::string shifted = "  PID COMMAND         COMMAND\n 9274 日本語日本語日本語 x\n";
  // The name starts at byte 6 with three bytes a character, so five characters end at byte 21 and
  // the sixth covers bytes 21 to 23. The column boundary at 22 falls inside it, and the cut moves
  // back to 21, giving that character to the command line.
  auto rows = parse_process_list(kTop, shifted, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  const std::string both = rows[0].process + "|" + rows[0].task;
  EXPECT_EQ(both, "日本語日本|語日本語 x");
}

}  // namespace
