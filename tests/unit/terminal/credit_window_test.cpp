#include "tty/terminal/credit_window.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

namespace {

bool fd_ready(int fd) {
  struct pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

struct Step {
  char op;  // 's' spend, 'r' refund, 'x' release
  std::size_t bytes;
  bool open_after;
  std::size_t in_flight_after;
  bool drained_after;  // nothing in flight, or released
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

TEST(CreditWindow, AccountsAsATable) {
  constexpr std::size_t kLimit = 100;
  const std::vector<Case> cases = {
      {"send to the limit, pause, credit back, resume",
       {{'s', 60, true, 60, false}, {'s', 40, false, 100, false}, {'r', 60, true, 40, false}, {'s', 10, true, 50, false},
        {'r', 50, true, 0, true}}},
      {"a chunk over what is left still goes whole, then waits for all of it",
       {{'s', 90, true, 90, false}, {'s', 50, false, 140, false}, {'r', 30, false, 110, false}, {'r', 20, true, 90, false}}},
      {"a chunk larger than the window passes alone", {{'s', 250, false, 250, false}, {'r', 250, true, 0, true}}},
      {"a closed terminal releases its credit for good",
       {{'s', 150, false, 150, false}, {'x', 0, true, 150, true}, {'s', 500, true, 650, true}, {'r', 650, true, 0, true}}},
      {"more credit back than spent is never negative", {{'s', 10, true, 10, false}, {'r', 20, true, 0, true}}},
      {"drained only once every chunk is back",
       {{'s', 10, true, 10, false}, {'s', 20, true, 30, false}, {'r', 10, true, 20, false}, {'r', 20, true, 0, true},
        {'s', 5, true, 5, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tty::CreditWindow window(kLimit);
    ASSERT_TRUE(window.open());
    ASSERT_TRUE(fd_ready(window.ready_fd()));
    ASSERT_TRUE(fd_ready(window.drained_fd()));
    for (const auto& step : c.steps) {
      if (step.op == 's') window.spend(step.bytes);
      if (step.op == 'r') window.refund(step.bytes);
      if (step.op == 'x') window.release();
      EXPECT_EQ(window.open(), step.open_after) << step.op << step.bytes;
      // the descriptor a reader waits on says the same
      EXPECT_EQ(fd_ready(window.ready_fd()), step.open_after) << step.op << step.bytes;
      EXPECT_EQ(window.in_flight(), step.in_flight_after) << step.op << step.bytes;
      EXPECT_EQ(fd_ready(window.drained_fd()), step.drained_after) << step.op << step.bytes;
    }
  }
}

}  // namespace
