// A terminal's inbox and the writer its run lends it while waiting: input goes straight to the
// writer only when nothing is queued before it, so the order of what the tab sent always holds.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <variant>
#include <vector>

#include "tty/terminal/shell.hpp"

namespace {

using tty::ShellInbox;
using tty::ShellMsg;
namespace msg = tty::shell_msg;

bool wakes(const ShellInbox& inbox) {
  struct pollfd fd{inbox.wake_fd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

// What the inbox holds, as text: "d:BYTES" for data, "r:ROWSxCOLS" for a resize, "c" for Close.
std::vector<std::string> queued(ShellInbox& inbox) {
  std::vector<std::string> out;
  for (auto& m : inbox.take_all()) {
    if (auto* data = std::get_if<msg::Data>(&m)) out.push_back("d:" + data->bytes);
    else if (auto* size = std::get_if<msg::Resize>(&m)) out.push_back("r:" + std::to_string(size->rows) + "x" + std::to_string(size->cols));
    else out.push_back("c");
  }
  return out;
}

TEST(ShellInbox, ALentWriterTakesInputOnlyWhileNothingIsQueuedBeforeIt) {
  struct Step {
    const char* name;
    ShellMsg message;
    std::vector<std::string> written;  // what the writer has received after this step, in all
    bool wake;                         // the run is woken
  };
  // The writer takes at most four bytes a call, like a channel whose buffer is nearly full.
  std::vector<std::string> written;
  const ShellInbox::DirectWriter writer = [&written](std::string& bytes) {
    written.push_back(bytes.substr(0, 4));
    bytes.erase(0, 4);
  };
  ShellInbox inbox;
  inbox.lend(&writer);
  const std::vector<Step> steps = {
      {"a keystroke goes straight out", msg::Data{"l"}, {"l"}, false},
      {"so does the next", msg::Data{"s"}, {"l", "s"}, false},
      {"what the writer leaves is queued", msg::Data{"echo hi"}, {"l", "s", "echo"}, true},
      {"later input queues behind it", msg::Data{"!"}, {"l", "s", "echo"}, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(inbox.push(step.message));
    EXPECT_EQ(written, step.written);
    EXPECT_EQ(wakes(inbox), step.wake);
  }
  EXPECT_EQ(queued(inbox), (std::vector<std::string>{"d: hi", "d:!"}));
  EXPECT_FALSE(wakes(inbox));

  // A resize is never written directly, and data sent after it waits behind it.
  ASSERT_TRUE(inbox.push(msg::Resize{24, 80}));
  ASSERT_TRUE(inbox.push(msg::Data{"x"}));
  EXPECT_EQ(written.size(), 3u);
  EXPECT_EQ(queued(inbox), (std::vector<std::string>{"r:24x80", "d:x"}));

  // Taken back: input is queued and wakes the run.
  inbox.lend(nullptr);
  ASSERT_TRUE(inbox.push(msg::Data{"y"}));
  EXPECT_EQ(written.size(), 3u);
  EXPECT_TRUE(wakes(inbox));
  EXPECT_EQ(queued(inbox), (std::vector<std::string>{"d:y"}));

  // Once closed nothing is taken, lent writer or not.
  inbox.lend(&writer);
  inbox.close();
  EXPECT_FALSE(inbox.push(msg::Data{"z"}));
  EXPECT_EQ(written.size(), 3u);
}

}  // namespace
