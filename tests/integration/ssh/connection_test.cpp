// The connection actor against a real sshd: channels, exec, back-pressure, window, close.
#include <gtest/gtest.h>

#include <poll.h>

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "integration/ssh/common.hpp"
#include "support/ssh_suite_connection.hpp"

using namespace std::chrono_literals;

namespace {

using core::ssh::ChannelEvent;
using ssh_test::Peer;
using ssh_test::TestUser;

using ssh_test::password_param;

class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestUser::get()) return;
    sshd_ = &ssh_test::shared_peer("sshd", "sshd.sh");
    conn_.connect(*sshd_, false);
  }
  static void TearDownTestSuite() {
    conn_.reset();
    sshd_ = nullptr;
  }
  void SetUp() override {
    REQUIRE_PEER(*sshd_);
    ASSERT_TRUE(conn_) << conn_.error();
  }
  core::ssh::SshConnection& conn() { return *conn_; }
  static Peer* sshd_;
  static inline norvik_test::SuiteConnection conn_;
};
Peer* ConnectionTest::sshd_ = nullptr;

TEST_F(ConnectionTest, ExecCollectsOutputAndStatus) {
  struct Case {
    const char* command;
    bool ok;
    std::optional<std::string> output;
    std::string error;
  };
  const Case cases[] = {
      {"true", true, std::nullopt, ""},
      {"echo", true, std::string("\n"), ""},
      {"echo out; echo err >&2", true, std::string("out\nerr\n"), ""},
      {"printf 'tar: x: Cannot open\\n' >&2; exit 2", false, {}, "Command exited with status: Some(2) errMsg: Some(\"tar: x: Cannot open\\n\")"},
      {"kill -9 $$", false, {}, "Command exited with status: None errMsg: None"},
      {"printf '\\303'; sleep 0.2; printf '\\251\\033[1m'", true, std::string("é\x1b[1m"), ""},
      {"printf '\\033x'; exit 1", false, {}, "Command exited with status: Some(1) errMsg: Some(\"\\u{1b}x\")"},
      {"printf '中文\\377'; exit 3", false, {}, "Command exited with status: Some(3) errMsg: Some(\"中文\xEF\xBF\xBD\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto out = core::ssh::exec_on(conn(), c.command, core::ssh::Clock::now() + 10s);
    if (c.ok) {
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_EQ(*out, c.output);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message, c.error);
    }
  }
}

TEST_F(ConnectionTest, StdoutAndStderrKeepArrivalOrder) {
  auto out = core::ssh::exec_on(conn(), "for i in 1 2 3 4 5; do echo o$i; sleep 0.02; echo e$i >&2; sleep 0.02; done",
                                core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(**out, "o1\ne1\no2\ne2\no3\ne3\no4\ne4\no5\ne5\n");
}

// Commands that never end by themselves: one that prints for ever meets the output bound, one
// that waits for ever meets its deadline; each ends promptly with its own text, the channel goes,
// and the connection carries on.
TEST_F(ConnectionTest, ACommandThatNeverEndsMeetsItsBoundOrItsDeadline) {
  const auto started = core::ssh::Clock::now();
  auto endless = core::ssh::exec_on(conn(), "yes", core::ssh::Clock::now() + 60s, std::size_t{1} << 20);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message, "command output exceeds the limit of 1048576 bytes");

  // Without a bound of the caller's own the default one holds: 64 MiB, and nothing of it kept.
  auto flood = core::ssh::exec_on(conn(), "yes", core::ssh::Clock::now() + 60s);
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error().message, fmt::format("command output exceeds the limit of {} bytes", core::ssh::kExecOutputLimit));
  EXPECT_EQ(core::ssh::kExecOutputLimit, std::size_t{64} << 20);
  EXPECT_LT(core::ssh::Clock::now() - started, 50s);

  const auto waiting_since = core::ssh::Clock::now();
  auto waits = core::ssh::exec_on(conn(), "cat", core::ssh::Clock::now() + 1s);
  ASSERT_FALSE(waits);
  EXPECT_EQ(waits.error().message, "command timed out");
  EXPECT_LT(core::ssh::Clock::now() - waiting_since, 10s);

  // Output right at the bound is still an answer.
  auto exact = core::ssh::exec_on(conn(), "head -c 4096 /dev/zero", core::ssh::Clock::now() + 10s, 4096);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ((*exact)->size(), 4096u);
  auto after = core::ssh::exec_on(conn(), "echo still", core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(**after, "still\n");
}

// A reader blocked on a command that never ends is woken when another thread closes the channel,
// which is how a newer completion request ends an older one.
TEST_F(ConnectionTest, ClosingTheChannelFromAnotherThreadEndsARunningCommand) {
  auto channel = conn().open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(channel) << channel.error().message;
  auto run = std::async(std::launch::async, [&] { return core::ssh::exec_remote_command(*channel, "cat"); });
  ASSERT_EQ(run.wait_for(300ms), std::future_status::timeout) << "cat waits for input";
  const auto closed_at = core::ssh::Clock::now();
  channel->close();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(run.get());
  EXPECT_LT(core::ssh::Clock::now() - closed_at, 10s);
}

TEST_F(ConnectionTest, ManySequentialExecsLeaveNoChannelOpen) {
  for (int i = 0; i < 100; ++i) {
    auto out = core::ssh::exec_on(conn(), "echo x", core::ssh::Clock::now() + 10s);
    ASSERT_TRUE(out) << i << ": " << out.error().message;
  }
  // sshd's MaxSessions (10) would refuse new channels if any were left open. Nine, so that their
  // closes still in flight never crowd out the next test's channel.
  std::vector<core::ssh::SshChannel> open;
  for (int i = 0; i < 9; ++i) {
    auto ch = conn().open_session_channel({}, core::ssh::Clock::now() + 10s);
    ASSERT_TRUE(ch) << ch.error().message;
    open.push_back(std::move(*ch));
  }
}

TEST_F(ConnectionTest, AFullQueueHoldsDataBackWithoutLosingIt) {
  // A queue of 2 events against 4 MiB of output: nothing is lost while the reader is slow, and
  // another channel stays responsive meanwhile. (sshd itself may send the final stderr line before
  // the stdout it still holds, so only the totals are compared.)
  auto ch = conn().open_session_channel({2, 0}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(ch) << ch.error().message;
  ASSERT_TRUE(ch->request_exec("head -c 4194304 /dev/zero | tr '\\0' 'a'; echo END >&2"));
  std::this_thread::sleep_for(300ms);
  auto quick = core::ssh::exec_on(conn(), "echo quick", core::ssh::Clock::now() + 5s);
  ASSERT_TRUE(quick) << quick.error().message;
  std::size_t total = 0;
  std::string err;
  std::optional<int> status;
  for (;;) {
    auto ev = ch->next(core::ssh::Clock::now() + 20s);
    ASSERT_TRUE(ev);
    if (ev->kind == ChannelEvent::Kind::Data) {
      if (ev->is_stderr) {
        err += ev->data;
      } else {
        EXPECT_EQ(ev->data.find_first_not_of('a'), std::string::npos);
        total += ev->data.size();
      }
    }
    if (ev->kind == ChannelEvent::Kind::ExitStatus) status = ev->exit_status;
    if (ev->is_end()) break;
  }
  EXPECT_EQ(total, 4194304u);
  EXPECT_EQ(err, "END\n");
  EXPECT_EQ(status, 0);
}

TEST_F(ConnectionTest, WritesReachTheServerAndEofEndsTheCommand) {
  auto ch = conn().open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->request_exec("wc -c"));
  std::string block(1 << 20, 'z');
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ch->write(block, core::ssh::Clock::now() + 20s));
  ASSERT_TRUE(ch->send_eof());
  std::string out;
  for (;;) {
    auto ev = ch->next(core::ssh::Clock::now() + 20s);
    ASSERT_TRUE(ev);
    if (ev->kind == ChannelEvent::Kind::Data) out += ev->data;
    if (ev->is_end()) break;
  }
  EXPECT_EQ(out, "5242880\n");
}

// A session ended from one thread while its reader and writer are still inside calls on the same
// handle (an SFTP panel closed mid-transfer): both calls return, the writer with the closed text.
TEST_F(ConnectionTest, ACloseFromAnotherThreadEndsCallsStillRunningOnTheHandle) {
  auto ch = conn().open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->request_exec("sleep 30"));  // never reads its input: the writer fills the window and waits
  std::promise<utils::Result<void>> written;
  std::thread writer([&] {
    const std::string block(1 << 20, 'w');
    utils::Result<void> r;
    for (int i = 0; i < 64 && r; ++i) r = ch->write(block, core::ssh::Clock::now() + 20s);
    written.set_value(r);
  });
  std::promise<void> read_returned;
  std::thread reader([&] {
    while (ch->next(core::ssh::Clock::now() + 200ms) || !ch->is_closed()) {
    }
    read_returned.set_value();
  });
  std::this_thread::sleep_for(500ms);  // both are inside their calls
  ch->close();
  auto write_result = written.get_future();
  ASSERT_EQ(write_result.wait_for(10s), std::future_status::ready) << "the writer stayed blocked";
  auto r = write_result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, core::ssh::kNotRunningText);
  EXPECT_EQ(read_returned.get_future().wait_for(10s), std::future_status::ready) << "the reader stayed blocked";
  writer.join();
  reader.join();
  EXPECT_TRUE(core::ssh::exec_on(conn(), "true", core::ssh::Clock::now() + 5s)) << "the connection goes on";
}

TEST_F(ConnectionTest, TryWriteAndFdsSignalReadiness) {
  auto ch = conn().open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->request_exec("cat"));
  std::string big(4 << 20, 'q');
  auto taken = ch->try_write(big);
  ASSERT_TRUE(taken);
  EXPECT_GT(*taken, 0u);
  EXPECT_LT(*taken, big.size());  // the outgoing queue is bounded
  pollfd p{ch->readable_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);  // cat echoes what it got
  pollfd w{ch->writable_fd(), POLLIN, 0};
  // The reader must drain for cat to keep going; read until writable again.
  for (int i = 0; i < 2000 && ::poll(&w, 1, 0) == 0; ++i) {
    ch->next(core::ssh::Clock::now() + 100ms);
  }
  EXPECT_EQ(::poll(&w, 1, 0), 1);
  ch->close();
}

TEST_F(ConnectionTest, ALargeWindowChannelReadsEverythingInOrder) {
  // The file-transfer window (2 MiB) is kept by reads that ask for all of it.
  auto ch = conn().open_session_channel({0, 2097152}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(ch) << ch.error().message;
  ASSERT_TRUE(ch->request_exec("seq 1 2000000"));
  std::string out;
  for (;;) {
    auto ev = ch->next(core::ssh::Clock::now() + 20s);
    ASSERT_TRUE(ev);
    if (ev->kind == ChannelEvent::Kind::Data && !ev->is_stderr) out += ev->data;
    if (ev->is_end()) break;
  }
  std::string expected;
  for (int i = 1; i <= 2000000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

// Large-window reads take what libssh holds first and grow the window once it holds nothing, so a
// stream crosses many window growths: with a queue that keeps filling (the reader pausing), with
// standard error beside standard output, and with windows of several sizes. Each stream arrives
// whole and in order.
TEST_F(ConnectionTest, ALargeWindowStreamStaysWholeAcrossWindowGrowths) {
  struct Case {
    std::size_t capacity;  // events the queue holds (0: the connection's default)
    std::uint32_t window;
    int lines;             // of `seq` on standard output
    int error_lines;       // of `seq` on standard error, written after the output
    int pause_every;       // the reader sleeps a millisecond after this many events (0: never)
  };
  const Case cases[] = {
      {0, 2097152, 1500000, 0, 0},
      {2, 2097152, 600000, 0, 3},
      {0, 8388608, 2500000, 20000, 0},
      {3, 1310720 + 1, 400000, 50000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("capacity {} window {} lines {}+{}", c.capacity, c.window, c.lines, c.error_lines));
    auto ch = conn().open_session_channel({c.capacity, c.window}, core::ssh::Clock::now() + 10s);
    ASSERT_TRUE(ch) << ch.error().message;
    std::string command = fmt::format("seq 1 {}", c.lines);
    if (c.error_lines) command += fmt::format("; seq 1 {} >&2", c.error_lines);
    ASSERT_TRUE(ch->request_exec(command));
    std::string out, err;
    int events = 0;
    for (;;) {
      auto ev = ch->next(core::ssh::Clock::now() + 30s);
      ASSERT_TRUE(ev);
      if (ev->kind == ChannelEvent::Kind::Data) (ev->is_stderr ? err : out) += ev->data;
      if (ev->is_end()) break;
      if (c.pause_every && ++events % c.pause_every == 0) std::this_thread::sleep_for(1ms);
    }
    const auto expected = [](int n) {
      std::string s;
      for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\n";
      return s;
    };
    const std::string want_out = expected(c.lines);
    const std::string want_err = c.error_lines ? expected(c.error_lines) : std::string();
    EXPECT_EQ(out.size(), want_out.size());
    EXPECT_TRUE(out == want_out);
    EXPECT_EQ(err.size(), want_err.size());
    EXPECT_TRUE(err == want_err);
  }
}

// Each block written comes back whole from `cat` before the next is sent, so nothing else moves
// on the connection meanwhile: every hop between the socket and libssh (one byte, a packet, a
// read of the socket that fills its piece and one just past it) has to go through on its own.
TEST_F(ConnectionTest, BlocksOfEverySizeMakeTheRoundTripAloneAndWhole) {
  auto ch = conn().open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(ch) << ch.error().message;
  ASSERT_TRUE(ch->request_exec("cat"));
  const std::size_t sizes[] = {1, 1, 2, 35, 4095, 4096, 4097, 65536, 262143, 262144, 262145, 600000, 1, 1};
  int round = 0;
  for (const std::size_t size : sizes) {
    std::string block(size, '\0');
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>('a' + (i * 7 + round) % 26);
    ++round;
    ASSERT_TRUE(ch->write(block, core::ssh::Clock::now() + 10s));
    std::string back;
    const auto deadline = core::ssh::Clock::now() + 10s;
    while (back.size() < size) {
      auto ev = ch->next(deadline);
      ASSERT_TRUE(ev) << "a block of " << size << " bytes came back with " << back.size();
      ASSERT_FALSE(ev->is_end());
      if (ev->kind == ChannelEvent::Kind::Data && !ev->is_stderr) back += ev->data;
    }
    ASSERT_EQ(back.size(), size);
    EXPECT_TRUE(back == block) << "a block of " << size << " bytes came back changed";
  }
  ch->close();
}

// A stream in bursts with pauses between them, and keystroke-sized round trips on a second
// channel meanwhile: the connection's socket changes hands between the relay and libssh at every
// burst and every pause, and each byte still arrives once and in order on its channel.
TEST_F(ConnectionTest, BurstsAndKeystrokesOnOneConnectionKeepEveryByteInOrder) {
  struct Shape {
    int bursts, lines;
    const char* pause;
  };
  const Shape shapes[] = {{40, 4000, "0.01"}, {200, 30, "0.002"}, {20, 60000, "0"}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(fmt::format("{} bursts of {} lines, pause {}", shape.bursts, shape.lines, shape.pause));
    auto stream = conn().open_session_channel({}, core::ssh::Clock::now() + 10s);
    ASSERT_TRUE(stream) << stream.error().message;
    auto echo = conn().open_session_channel({}, core::ssh::Clock::now() + 10s);
    ASSERT_TRUE(echo) << echo.error().message;
    ASSERT_TRUE(echo->request_exec("cat"));
    ASSERT_TRUE(stream->request_exec(fmt::format(
        "i=0; while [ $i -lt {0} ]; do seq $((i*{1}+1)) $((i*{1}+{1})); sleep {2}; i=$((i+1)); done", shape.bursts,
        shape.lines, shape.pause)));
    std::atomic<bool> streaming{true};
    std::string typed, echoed;
    std::thread keys([&] {
      const auto deadline = core::ssh::Clock::now() + 60s;
      for (int i = 0; streaming && core::ssh::Clock::now() < deadline; ++i) {
        const std::string key(1, static_cast<char>('a' + i % 26));
        if (!echo->write(key, deadline)) return;
        typed += key;
        while (echoed.size() < typed.size()) {
          auto ev = echo->next(deadline);
          if (!ev || ev->is_end()) return;
          if (ev->kind == ChannelEvent::Kind::Data && !ev->is_stderr) echoed += ev->data;
        }
      }
    });
    std::string out;
    const auto deadline = core::ssh::Clock::now() + 60s;
    for (bool ended = false; !ended;) {
      auto ev = stream->next(deadline);
      if (!ev) break;
      if (ev->kind == ChannelEvent::Kind::Data && !ev->is_stderr) out += ev->data;
      ended = ev->is_end();
    }
    streaming = false;
    keys.join();
    std::string expected;
    for (int i = 1; i <= shape.bursts * shape.lines; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected) << "the stream came back changed";
    EXPECT_FALSE(typed.empty()) << "no keystroke made the round trip";
    EXPECT_EQ(echoed, typed);
    stream->close();
    echo->close();
  }
}

// A reader lent while its thread waits takes output on the connection's thread; what it refuses
// is queued and read the usual way once the loan ends, so the stream still arrives whole and in
// order (the terminals' reader works this way).
TEST_F(ConnectionTest, ALentReaderTakesOutputAndWhatItRefusesKeepsItsOrder) {
  auto ch = conn().open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(ch) << ch.error().message;
  ASSERT_TRUE(ch->request_exec("seq 1 200000"));
  std::string out;
  int offered = 0, refused = 0;
  const core::ssh::SshChannel::DirectReader reader = [&](std::string_view bytes) {
    if (++offered % 3 == 0) {
      ++refused;
      return false;
    }
    out += bytes;
    return true;
  };
  bool ended = false;
  const auto deadline = core::ssh::Clock::now() + 30s;
  while (!ended && core::ssh::Clock::now() < deadline) {
    ch->lend_reader(&reader);
    pollfd p{ch->readable_fd(), POLLIN, 0};
    ::poll(&p, 1, 100);
    ch->lend_reader(nullptr);
    while (auto ev = ch->try_next()) {
      if (ev->kind == ChannelEvent::Kind::Data && !ev->is_stderr) out += ev->data;
      if (ev->is_end()) ended = true;
    }
  }
  ASSERT_TRUE(ended);
  std::string expected;
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_GT(offered - refused, 0) << "nothing went to the lent reader";
  EXPECT_GT(refused, 0) << "nothing was refused";
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

TEST_F(ConnectionTest, ASubsystemRequestIsSentWithoutWaiting) {
  auto ch = conn().open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->send_subsystem_request("sftp"));
  // SSH_FXP_INIT version 3; the server answers SSH_FXP_VERSION (type 2).
  ASSERT_TRUE(ch->write(std::string("\0\0\0\5\1\0\0\0\3", 9)));
  std::string reply;
  std::atomic<int> notified{0};
  ch->set_notifier([&] { ++notified; });
  while (reply.size() < 5) {
    auto ev = ch->next(core::ssh::Clock::now() + 10s);
    ASSERT_TRUE(ev);
    if (ev->kind == ChannelEvent::Kind::Data) reply += ev->data;
    ASSERT_FALSE(ev->is_end());
  }
  EXPECT_EQ(reply[4], '\2');
}

TEST_F(ConnectionTest, RequestsAfterDisconnectFailWithoutWaiting) {
  auto c = core::ssh::connect_ssh(password_param(sshd_->port()), false);
  ASSERT_TRUE(c) << c.error().message;
  auto ch = (*c)->open_session_channel({}, core::ssh::Clock::now() + 10s);
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->request_exec("sleep 30"));
  (*c)->disconnect();
  EXPECT_TRUE((*c)->is_closed());
  auto ev = ch->next(core::ssh::Clock::now() + 5s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->kind, ChannelEvent::Kind::ConnectionClosed);
  auto again = (*c)->open_session_channel({}, core::ssh::Clock::now() + 5s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Channel send error");
  EXPECT_FALSE(ch->write("x"));
}

TEST_F(ConnectionTest, DisconnectsFromSeveralThreadsAtOnceEndTheConnectionOnce) {
  // A tab's close, a pool release and the handle's own end can all end one connection at the same
  // moment; each must return, and none may join the connection's thread a second time.
  for (int round = 0; round < 10; ++round) {
    auto c = core::ssh::connect_ssh(password_param(sshd_->port()), false);
    ASSERT_TRUE(c) << c.error().message;
    std::shared_ptr<core::ssh::SshConnection> conn = *c;
    std::atomic<bool> go{false};
    std::vector<std::thread> enders;
    for (int i = 0; i < 4; ++i)
      enders.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        conn->disconnect();
      });
    go = true;
    for (auto& t : enders) t.join();
    EXPECT_TRUE(conn->is_closed());
  }
}

}  // namespace
