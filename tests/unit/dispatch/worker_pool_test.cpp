#include "plugin/worker_pool.hpp"

#include "plugin/args.hpp"
#include "plugin/dispatcher.hpp"
#include "unit/dispatch/calls.hpp"
#include "utils/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using plugin::WorkerPool;

// Waits, with a limit, until `done` holds; parking is not observable otherwise.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Where one job ran, handed back to the test.
class Ran {
 public:
  void note() {
    std::lock_guard lock(mutex_);
    thread_ = std::this_thread::get_id();
    changed_.notify_all();
  }
  std::optional<std::thread::id> wait() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [this] { return thread_.has_value(); })) return std::nullopt;
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::thread::id> thread_;
};

TEST(WorkerPool, SequentialJobsKeepWakingTheOneWorkerThatParkedLast) {
  WorkerPool pool(4);
  std::set<std::thread::id> threads;
  for (int i = 0; i < 200; ++i) {
    auto ran = std::make_shared<Ran>();
    pool.post([ran] { ran->note(); });
    auto thread = ran->wait();
    ASSERT_TRUE(thread);
    threads.insert(*thread);
    ASSERT_TRUE(eventually([&] { return pool.idle() == pool.threads(); })) << "the worker never parked";
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(pool.threads(), 1u) << "a thread started although one was idle";
}

// Three workers park one after another; each new job goes to the one that parked last of those
// still parked.
TEST(WorkerPool, AJobGoesToTheMostRecentlyParkedWorker) {
  WorkerPool pool(3);
  std::latch started(3);
  std::latch gates[3] = {std::latch(1), std::latch(1), std::latch(1)};
  std::thread::id ids[3];
  for (int i = 0; i < 3; ++i) {
    pool.post([&, i] {
      ids[i] = std::this_thread::get_id();
      started.count_down();
      gates[i].wait();
    });
  }
  started.wait();
  ASSERT_EQ(pool.threads(), 3u);
  // Parking order: 1, then 0, then 2.
  for (int i : {1, 0, 2}) {
    const std::size_t before = pool.idle();
    gates[i].count_down();
    ASSERT_TRUE(eventually([&] { return pool.idle() == before + 1; }));
  }
  // Hold each taker, so the next job cannot find it parked again.
  std::latch hold(1);
  for (int expected : {2, 0, 1}) {
    auto ran = std::make_shared<Ran>();
    pool.post([ran, &hold] {
      ran->note();
      hold.wait();
    });
    auto thread = ran->wait();
    ASSERT_TRUE(thread);
    EXPECT_EQ(*thread, ids[expected]) << "expected the worker released as " << expected;
  }
  hold.count_down();
  EXPECT_EQ(pool.threads(), 3u);
}

// With every worker busy, jobs wait; no thread starts past the cap, no more than the cap run at
// once, every job runs once, and a single worker takes them in arrival order.
TEST(WorkerPool, JobsThatFindNoWorkerWaitWithinTheCap) {
  for (std::size_t cap : {1u, 2u, 3u}) {
    SCOPED_TRACE(cap);
    WorkerPool pool(cap);
    std::latch busy(static_cast<std::ptrdiff_t>(cap)), release(1);
    for (std::size_t i = 0; i < cap; ++i) pool.post([&] {
      busy.count_down();
      release.wait();
    });
    busy.wait();
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    std::latch finished(60);
    for (int i = 0; i < 60; ++i) {
      pool.post([&, i] {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        {
          std::lock_guard lock(mutex);
          order.push_back(i);
        }
        std::this_thread::sleep_for(20us);
        --running;
        finished.count_down();
      });
    }
    EXPECT_EQ(pool.threads(), cap);
    release.count_down();
    ASSERT_TRUE(eventually([&] { return finished.try_wait(); }));
    EXPECT_EQ(pool.threads(), cap);
    EXPECT_LE(most.load(), static_cast<int>(cap));
    std::lock_guard lock(mutex);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a job ran twice";
    EXPECT_EQ(sorted.size(), 60u);
    if (cap == 1) {
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
  }
}

// Producers post while workers park and wake all the time: a job handed to a worker that is about
// to park, or posted as the last worker parks, must still run.
TEST(WorkerPool, NoJobIsLostUnderManyProducers) {
  constexpr int kProducers = 8, kJobs = 5000;
  std::atomic<int> ran{0};
  WorkerPool pool(3);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kJobs; ++i) {
        pool.post([&] { ran.fetch_add(1, std::memory_order_relaxed); });
        // Now and then let the workers drain and park, so posts meet parked workers too.
        if ((i + p) % 97 == 0) std::this_thread::sleep_for(50us);
      }
    });
  }
  for (auto& producer : producers) producer.join();
  EXPECT_TRUE(eventually([&] { return ran.load() == kProducers * kJobs; })) << ran.load() << " ran";
  EXPECT_TRUE(eventually([&] { return pool.idle() == pool.threads(); }));
  EXPECT_LE(pool.threads(), 3u);
}

// Counts how a job ended: run, or destroyed without running.
struct Tally {
  std::atomic<int> ran{0}, dropped{0};
};
struct Ticket {
  Tally* tally;
  bool used = false;
  explicit Ticket(Tally& t) : tally(&t) {}
  Ticket(Ticket&& other) noexcept : tally(other.tally), used(std::exchange(other.used, true)) {}
  ~Ticket() {
    if (!used) ++tally->dropped;
  }
};

TEST(WorkerPool, StopDropsQueuedJobsUnrunAndLetsTheRunningOneFinish) {
  Tally tally;
  std::latch running(1), release(1);
  std::atomic<bool> first_finished{false};
  auto pool = std::make_unique<WorkerPool>(1);
  pool->post([&] {
    running.count_down();
    release.wait();
    first_finished = true;
  });
  running.wait();
  for (int i = 0; i < 5; ++i) {
    pool->post([ticket = Ticket(tally)]() mutable {
      ticket.used = true;
      ++ticket.tally->ran;
    });
  }
  pool->stop();
  EXPECT_EQ(tally.dropped.load(), 5) << "queued jobs are dropped at stop, not when the pool goes";
  pool->post([ticket = Ticket(tally)]() mutable {
    ticket.used = true;
    ++ticket.tally->ran;
  });
  EXPECT_EQ(tally.dropped.load(), 6) << "a job posted after stop is dropped by post itself";
  release.count_down();
  pool->join();
  EXPECT_TRUE(first_finished);
  EXPECT_EQ(tally.ran.load(), 0);
  pool.reset();  // a second stop and join, from the destructor, are harmless
}

TEST(WorkerPool, StopEndsParkedWorkers) {
  WorkerPool pool(4);
  std::latch started(4), release(1);
  for (int i = 0; i < 4; ++i) pool.post([&] {
    started.count_down();
    release.wait();
  });
  started.wait();
  release.count_down();
  ASSERT_TRUE(eventually([&] { return pool.idle() == 4; }));
  pool.stop();
  pool.join();  // would hang if a parked worker missed the stop
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(WorkerPool, AThrowingJobLeavesItsWorkerServing) {
  utils::log::Capture log;
  WorkerPool pool(1);
  pool.post([] { throw std::runtime_error("boom"); });
  auto ran = std::make_shared<Ran>();
  pool.post([ran] { ran->note(); });
  ASSERT_TRUE(ran->wait());
  EXPECT_EQ(pool.threads(), 1u);
  EXPECT_THAT(log.messages("app", utils::log::Level::Error), ::testing::ElementsAre("a command job failed unexpectedly"));
}

// The main thread unblocks the stop signals once its handlers are in place; a worker it starts
// afterwards must not take them.
TEST(WorkerPool, WorkersNeverTakeStopSignalsWhateverThePosterAllows) {
  sigset_t allow, previous;
  sigemptyset(&allow);
  sigaddset(&allow, SIGINT);
  sigaddset(&allow, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &allow, &previous);
  WorkerPool pool(2);
  std::map<int, bool> blocked;
  std::latch done(1);
  pool.post([&] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) blocked[signal] = sigismember(&mask, signal) == 1;
    done.count_down();
  });
  done.wait();
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, &previous, &now);
  EXPECT_EQ(sigismember(&now, SIGINT), 0) << "the poster's own mask was changed";
  EXPECT_THAT(blocked, ::testing::ElementsAre(::testing::Pair(SIGHUP, true), ::testing::Pair(SIGINT, true),
                                              ::testing::Pair(SIGTERM, true)));
}

// ---- the dispatcher on the pool ----

using namespace plugin::arg;

TEST(WorkerPoolDispatch, ChannelOrderedCallsKeepTheirOrderPerChannel) {
  WorkerPool pool(4);
  plugin::Dispatcher dispatcher(pool);
  std::mutex mutex;
  std::map<std::string, std::vector<int>> seen;
  std::set<std::thread::id> threads;
  dispatcher.add(plugin::channel_ordered("terminal_write", plugin::params(token("channelId"), i32("seq")),
                                         [&](tty::ChannelToken channel, std::int32_t seq) {
                                           if (seq % 7 == 0) std::this_thread::sleep_for(200us);
                                           std::lock_guard lock(mutex);
                                           seen[channel.to_string()].push_back(seq);
                                           threads.insert(std::this_thread::get_id());
                                         }));
  const std::string channels[] = {"0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae7",
                                  "16fd2706-8baf-433b-82eb-8c7fada847da"};
  std::vector<norvik_test::PendingCall> pending(600);
  for (int seq = 0; seq < 600; ++seq) {
    const std::string payload = R"({"channelId":")" + channels[seq % 3] + R"(","seq":)" + std::to_string(seq) + "}";
    plugin::Invocation invocation{"terminal_write", plugin::JsonText{payload}, pending[seq].responder("terminal_write")};
    ASSERT_TRUE(dispatcher.invoke(invocation));
  }
  for (auto& p : pending) ASSERT_TRUE(p.wait());
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [channel, sequence] : seen) {
    EXPECT_EQ(sequence.size(), 200u) << channel;
    EXPECT_TRUE(std::is_sorted(sequence.begin(), sequence.end())) << channel;
  }
  EXPECT_GT(threads.size(), 1u) << "the channels ran on one thread only";
}

// A call still queued when the pool stops is answered all the same, so the page never waits.
TEST(WorkerPoolDispatch, ACallDroppedAtStopIsStillAnswered) {
  WorkerPool pool(1);
  plugin::Dispatcher dispatcher(pool);
  std::latch running(1), release(1);
  dispatcher.add(plugin::task("get_app", [&] {
    running.count_down();
    release.wait();
  }));
  dispatcher.add(plugin::task("get_env", [] { return 1; }));
  norvik_test::PendingCall first, queued;
  plugin::Invocation a{"get_app", plugin::JsonText{"{}"}, first.responder("get_app")};
  ASSERT_TRUE(dispatcher.invoke(a));
  running.wait();
  plugin::Invocation b{"get_env", plugin::JsonText{"{}"}, queued.responder("get_env")};
  ASSERT_TRUE(dispatcher.invoke(b));
  pool.stop();
  auto answer = queued.wait(0ms);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->rejected());
  EXPECT_EQ(answer->value, plugin::Json("command `get_env` ended without an answer"));
  release.count_down();
  pool.join();
  ASSERT_TRUE(first.wait(0ms));
  EXPECT_TRUE(first.answers()[0].resolved());
}

}  // namespace
