// Transfer records, the panel's 100 ms gate, transfer ids, the cancel set and the per-panel limit.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <regex>
#include <thread>

#include "plugin/event_emitter.hpp"
#include "plugin/event_sink.hpp"
#include "tty/sftp_manager/transfer/cancel.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "tty/sftp_manager/transfer/download.hpp"
#include "tty/sftp_manager/transfer/pack_progress.hpp"
#include "tty/sftp_manager/transfer/remote_archive.hpp"
#include "tty/sftp_manager/transfer/progress.hpp"
#include "tty/sftp_manager/transfer/transfer_limit.hpp"
#include "utils/json/json.hpp"

namespace {

namespace sm = tty::sftp_manager;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds records that differ only in their progress text, the field the gate and the counters are
// checked by; the optional fields stay empty.
sm::TransferProgress record(std::string progress) {
  return sm::TransferProgress{.file_id = "id", .file_name = "a.txt", .state = "上传中", .progress = std::move(progress)};
}

TEST(TransferRecord, WritesEveryKeyInOrderAndNoNonFiniteSpeed) {
  auto r = record("37.50");
  // JSON has no NaN or infinity, so finite_speed turns them into no value, which is written as
  // null. Unset fields are written as null too, so the set of keys stays the same.
  r.speed = sm::finite_speed(std::numeric_limits<double>::quiet_NaN());
  r.original_dir = "/srv";
  EXPECT_EQ(utils::json::to_text(r),
            R"({"fileId":"id","fileName":"a.txt","state":"上传中","progress":"37.50","saveDir":null,"speed":null,)"
            R"("originalDir":"/srv","group_id":null})");
  EXPECT_FALSE(sm::finite_speed(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(sm::finite_speed(12.5), 12.5);
  EXPECT_EQ(sm::percent_text(12.5), "12.50");
  EXPECT_EQ(sm::percent_text(100.0 / 3), "33.33");
  // The percentage is rounded to two decimals but not capped, so a share above 100 is shown as it
  // is.
  EXPECT_EQ(sm::percent_text(104.1666), "104.17");
}

// The emitters read now_ through the fixture, so a test moves time by changing it. They share one
// recording sink, which shows what passed the gate.
class Gate : public ::testing::Test {
 protected:
  sm::SftpTsEmitter emitter(std::shared_ptr<plugin::EventSink> sink) {
    return sm::SftpTsEmitter(plugin::event_emitter(std::move(sink)), [this] { return now_; });
  }
  std::vector<std::string> progresses() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events()) out.push_back(e.payload["progress"].get<std::string>());
    return out;
  }
  Clock::time_point now_ = Clock::time_point(10s);
  std::shared_ptr<plugin::RecordingEventSink> sink_ = std::make_shared<plugin::RecordingEventSink>();
};

TEST_F(Gate, DropsWithin100MsExceptExactStartsAndEnds) {
  auto emit = emitter(sink_);
  struct Step {
    std::chrono::milliseconds after;
    std::string progress;
  };
  // Each step comes `after` the one before it.
  const std::vector<Step> steps = {{0ms, "10.00"},  {10ms, "11.00"}, {1ms, "0"},     {1ms, "100"},
                                   {1ms, "100.00"}, {1ms, ""},       {100ms, "50.00"}, {99ms, "51.00"}};
  // "10.00" passes at 0 ms and "11.00" at 10 ms is dropped. "0" and "100" pass at 11 and 12 ms
  // because those exact texts skip the gate; "100.00" and the empty text do not. "50.00" at 114 ms
  // comes 102 ms after the last emission and passes, and 99 ms later is too early again.
  for (const auto& s : steps) {
    now_ += s.after;
    emit(record(s.progress));
  }
  EXPECT_EQ(progresses(), (std::vector<std::string>{"10.00", "0", "100", "50.00"}));
  for (const auto& e : sink_->events()) EXPECT_EQ(e.name, "sftp-ts");
}

TEST_F(Gate, TwoPanelsHaveTheirOwnGateAndAFailingSinkStillCounts) {
  auto first = emitter(sink_);
  auto second = emitter(sink_);
  first(record("1.00"));
  // Sent at the same instant as the first panel's record, it would be dropped if the two emitters
  // shared their last emit time.
  second(record("2.00"));
  EXPECT_EQ(progresses(), (std::vector<std::string>{"1.00", "2.00"}));

  struct Throwing final : plugin::EventSink {
    std::atomic<int> calls = 0;
    void emit(const std::string&, nlohmann::ordered_json) override {
      ++calls;
      throw std::runtime_error("sink gone");
    }
  };
  auto failing = std::make_shared<Throwing>();
  auto gated = emitter(failing);
  // The sink's exception reaches the caller, so the gate must have stored its time before or
  // despite the throw.
  EXPECT_ANY_THROW(gated(record("5.00")));
  now_ += 50ms;
  // 50 ms is inside the gate's 100 ms, so this record is dropped before it reaches the sink and
  // nothing throws.
  gated(record("6.00"));
  EXPECT_EQ(failing->calls, 1) << "the failed emission still set the last emit";
}

TEST(TransferIds, LocalTimeThenThirtyTwoHexDigits) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  // 2024-03-15 09:30:12 local (UTC+8).
  utils::time::FixedClock clock(utils::DateTime::from_unix_seconds(1710466212));
  const auto a = sm::temp_file_name(clock);
  // The clock stands still, so both ids have the same time part and only the hex digits can tell
  // them apart.
  const auto b = sm::temp_file_name(clock);
  // The zone is put back before the checks, so it is restored whatever their outcome.
  if (saved) ::setenv("TZ", saved->c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  EXPECT_TRUE(std::regex_match(a, std::regex("20240315093012-[0-9a-f]{32}"))) << a;
  // 14 digits of time, a dash and 32 hex digits make 47.
  EXPECT_EQ(a.size(), 47u);
  EXPECT_NE(a, b);
}

TEST(CancelSet, MarksStayUntilTheOwnerClearsThem) {
  sm::cancelled_transfers().insert("t1");
  sm::cancelled_transfers().insert("t1");
  EXPECT_TRUE(sm::cancelled_transfers().contains("t1"));
  // The id was inserted twice but is held once, so one clear removes it and the second finds
  // nothing.
  EXPECT_TRUE(sm::clear_transfer_mark("t1"));
  EXPECT_FALSE(sm::clear_transfer_mark("t1"));
  EXPECT_FALSE(sm::cancelled_transfers().contains("t1"));
}

// A step that a cancel ends at once hears it once, only for its own id, at once when the id was
// cancelled before it began, and never after it is over.
TEST(CancelSet, AListenerHearsItsOwnCancelOnceAndNeverAfterItIsGone) {
  int heard = 0;
  {
    sm::CancelListener listening("l1", [&] { ++heard; });
    // This mark is left in place on purpose: the late listener further down needs an id that is
    // already cancelled.
    sm::cancelled_transfers().insert("l2");
    EXPECT_EQ(heard, 0) << "another transfer's cancel";
    sm::cancelled_transfers().insert("l1");
    // The id is already in the set, so the repeat does not call the listener again.
    sm::cancelled_transfers().insert("l1");
    EXPECT_EQ(heard, 1);
  }
  sm::cancelled_transfers().insert("l1");
  EXPECT_EQ(heard, 1) << "the step is over";
  {
    // The call happens while the listener is being constructed, so whatever the callback uses must
    // be ready before this line.
    sm::CancelListener late("l2", [&] { ++heard; });
    EXPECT_EQ(heard, 2) << "cancelled before the step began";
  }
  // The set is shared by the whole process, so the marks are cleared to keep them from reaching
  // other tests.
  EXPECT_TRUE(sm::clear_transfer_mark("l1"));
  EXPECT_TRUE(sm::clear_transfer_mark("l2"));
}

// A cancel on another thread while the step ends: the listener's end waits for a call in
// progress, so the call never reaches a step that is gone.
TEST(CancelSet, AListenerThatEndsDuringACallWaitsForIt) {
  std::atomic<bool> in_call{false};
  std::atomic<bool> release{false};
  std::atomic<bool> call_over{false};
  // Held by pointer so that another thread can destroy it while the callback is held open by the
  // release flag.
  auto listening = std::make_unique<sm::CancelListener>("l3", [&] {
    in_call = true;
    while (!release) std::this_thread::sleep_for(1ms);
    call_over = true;
  });
  std::thread canceller([] { sm::cancelled_transfers().insert("l3"); });
  while (!in_call) std::this_thread::sleep_for(1ms);
  std::atomic<bool> ended{false};
  bool over_when_ended = false;
  // A plain bool is enough for over_when_ended: this thread writes it, and the test reads it only
  // after the join.
  std::thread ender([&] {
    listening.reset();
    over_when_ended = call_over;
    ended = true;
  });
  // Gives the ending thread time to reach the destructor; one that did not wait would have
  // finished by the check below.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended) << "the listener ended during its call";
  // Must come before the joins. Both threads wait for the callback to return, so joining first
  // would never end.
  release = true;
  ender.join();
  EXPECT_TRUE(over_when_ended);
  canceller.join();
  EXPECT_TRUE(sm::clear_transfer_mark("l3"));
}

TEST(TransferLimitTest, FourAtOnceAndTheRestInArrivalOrder) {
  sm::TransferLimit limit;
  std::vector<std::unique_ptr<sm::TransferLimit::Place>> held;
  // Takes all four places, so that each later request has to queue.
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<sm::TransferLimit::Place>(limit));

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> order;
  bool finish = false;
  // Declared after the mutex, the condition variable and the list, so the threads are joined
  // before what they use is destroyed.
  std::vector<std::jthread> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.emplace_back([&, i] {
      // Blocks here until a place is free, so the push into order records when a waiter was
      // admitted, not when it started.
      sm::TransferLimit::Place place(limit);
      std::unique_lock lock(mutex);
      order.push_back(i);
      changed.notify_all();
      // Keeps its place until the test is done, so each freed place admits exactly one waiter.
      changed.wait(lock, [&] { return finish; });
    });
    // Each waiter has taken its ticket before the next one starts.
    while (limit.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  std::vector<int> expected;
  for (int i = 0; i < 3; ++i) {
    // Frees exactly one place. Waiting for the list to grow before freeing the next keeps two
    // admissions from racing for the order.
    held.pop_back();
    expected.push_back(i);
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return order.size() == expected.size(); });
    EXPECT_EQ(order, expected) << "the earliest waiter takes the freed place";
  }
  {
    std::lock_guard lock(mutex);
    // Set under the lock so that no waiter can miss it between testing the flag and going to
    // sleep. Without it the joins at the end would hang.
    finish = true;
  }
  changed.notify_all();
}

TEST(RemoteNames, NameAndDirectoryOfARemotePath) {
  struct Case {
    std::string path;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // Repeated and trailing slashes are collapsed. A name directly under the root has the directory
  // "/", a bare name an empty one. A backslash is an ordinary character in a remote name, though
  // local_copy_name refuses it.
  const std::vector<Case> cases = {
      {"/srv/logs/", std::pair{"logs", "/srv"}},
      {"/data", std::pair{"data", "/"}},
      {"//srv//a.txt", std::pair{"a.txt", "/srv"}},
      {"a", std::pair{"a", ""}},
      {"a\\b", std::pair{"a\\b", ""}},
      {"/srv/..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = sm::split_remote_path(c.path);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.path;
    if (!got) continue;
    EXPECT_EQ(got->name, c.expected->first) << c.path;
    EXPECT_EQ(got->directory, c.expected->second) << c.path;
  }
}


// The counters report through the panel's cell; what they send is recorded there.
class Counters : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the receiver in the client's progress cell, so the test sees what the hooks send,
    // in order and as progress text.
    client_.progress.set([this](const sm::TransferProgress& r) { sent_.push_back(r.progress); });
  }
  static sm::TransferProgress make(std::string p) { return record(std::move(p)); }
  sm::SftpClient client_{module::SshParam{}, tty::ChannelToken{}, "session", nullptr};
  std::vector<std::string> sent_;
};

TEST_F(Counters, PackingReportsEachPointAndTheEndButNotEmptyWrites) {
  // A record goes out when the share is at least one point past the last one sent. 0.5 is too
  // little, 1.2 goes out, the repeated 12 adds nothing, 12.5 goes out, and 13.0 is only half a
  // point further. 100 and 150 follow.
  auto hook = sm::compression_progress_writer(client_, make);
  // (count, total) after each write; the share is count / total × 100, 0 for a total of 0.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> writes = {
      {5, 1000}, {12, 1000}, {12, 1000}, {125, 1000}, {130, 1000}, {1000, 1000}, {1500, 1000}};
  for (auto [count, total] : writes) hook(count, total, static_cast<double>(count) / static_cast<double>(total) * 100);
  EXPECT_EQ(sent_, (std::vector<std::string>{"1.20", "12.50", "100.00", "150.00"}))
      << "small files run past 100, as the folder's size undercounts tar's headers";

  sent_.clear();
  // A new hook starts its own count, so the records of the first cannot hide one here.
  auto empty = sm::compression_progress_writer(client_, make);
  for (std::uint64_t count : {0u, 1024u, 2048u}) empty(count, 0, 0.0);
  EXPECT_TRUE(sent_.empty()) << "an empty folder gives no counter record";
}

TEST_F(Counters, UnpackingReportsByTheCallersStepAndNeverForATotalOfZero) {
  // The caller chooses the starting point and the step. From 3.0 with a step of 5.0, 7.9 is 4.9
  // away and stays silent, while 8.0 is exactly 5.0 away and is sent.
  sm::ExtractProgress state{.last_percent = 3.0, .min_step = 5.0};
  auto hook = sm::extract_progress_reader(client_, state, make);
  hook(79, 1000, 7.9);
  EXPECT_TRUE(sent_.empty());
  hook(80, 1000, 8.0);
  EXPECT_EQ(sent_, (std::vector<std::string>{"8.00"}));
  // The hook works on the caller's state, not on a copy, and updates the percentage, the bytes and
  // the time with the report.
  EXPECT_EQ(state.last_percent, 8.0);
  EXPECT_EQ(state.reported_bytes, 80u);
  EXPECT_TRUE(state.last_report_at.has_value());

  sent_.clear();
  sm::ExtractProgress none;
  auto zero = sm::extract_progress_reader(client_, none, make);
  // 10 divided by 0 is infinite and would pass any step, so the total itself has to be checked.
  zero(10, 0, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(sent_.empty());
}

TEST(RemoteArchiveLines, ByteForByte) {
  // The archive is placed beside the folder. Changing to the parent with -C makes the stored names
  // start at the folder, and "--" lets a folder name begin with a dash.
  EXPECT_EQ(sm::compression_command("/data"), "tar cvzf '/data.tar.gz' -C '/' -- 'data'");
  EXPECT_EQ(sm::compression_command("/srv/it's; x/"), "tar cvzf '/srv/it'\\''s; x.tar.gz' -C '/srv' -- 'it'\\''s; x'");
  EXPECT_EQ(sm::compression_command("/srv/-rf"), "tar cvzf '/srv/-rf.tar.gz' -C '/srv' -- '-rf'");
  EXPECT_EQ(sm::decompression_command("/srv/site.tar.gz"), "tar xzf '/srv/site.tar.gz' -C '/srv'");
  // Both the archive and the target directory start with a dash here, so each gets its own "./".
  EXPECT_EQ(sm::decompression_command("-x/a.tar.gz"), "tar xzf './-x/a.tar.gz' -C './-x'");
  // A bare name has no directory part to work in, and the root and the empty path have no name, so
  // neither command is built.
  for (const std::string refused : {"-", "a.tar.gz", "/", ""}) {
    EXPECT_FALSE(sm::compression_command(refused)) << refused;
    EXPECT_FALSE(sm::decompression_command(refused)) << refused;
  }
}

}  // namespace
