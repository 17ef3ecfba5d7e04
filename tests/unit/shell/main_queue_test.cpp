// Tasks handed to the main thread: every one runs there, each poster's in its order, however the
// hand-overs from the workers fall against the loop's turns; once the queue has gone, a hand-over
// runs nothing and touches nothing of it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "shell/gtk/main_queue.hpp"

namespace {

using shell::gtk::MainQueue;

// Runs the default main loop until `done` or a few seconds have passed; false on the time-out.
bool run_until(const std::atomic<bool>& done) {
  const gint64 give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done.load() && g_get_monotonic_time() < give_up) g_main_context_iteration(nullptr, TRUE);
  return done.load();
}

// Wakes a loop that would otherwise sleep on, so run_until can give up.
struct Tick {
  guint id = g_timeout_add(10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  ~Tick() { g_source_remove(id); }
};

TEST(MainQueue, TasksFromWorkersAllRunOnTheMainThreadEachWorkersInOrder) {
  // Workers that post one task at a time, in bursts, and with pauses between: a hand-over lands
  // while the queue is empty, while it holds tasks, and while the loop is running the last ones.
  struct Case {
    const char* name;
    int workers;
    int tasks;
    int pause_every;  // 0: never
  };
  const Case cases[] = {
      {"one worker, one task", 1, 1, 0},
      {"one worker, a long burst", 1, 20000, 0},
      {"one worker, pausing now and then", 1, 2000, 7},
      {"several workers at once", 4, 5000, 0},
      {"several workers, pausing", 4, 1000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tick tick;
    MainQueue queue;
    const auto main_thread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(c.workers);
    std::atomic<int> off_main{0};
    std::atomic<int> left{c.workers * c.tasks};
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < c.workers; w++) {
      workers.emplace_back([&, w] {
        for (int i = 0; i < c.tasks; i++) {
          queue.post([&, w, i] {
            if (std::this_thread::get_id() != main_thread) off_main++;
            seen[w].push_back(i);
            if (--left == 0) done = true;
          });
          if (c.pause_every != 0 && i % c.pause_every == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
    }
    const bool finished = run_until(done);
    for (auto& worker : workers) worker.join();
    ASSERT_TRUE(finished) << left.load() << " tasks never ran";
    EXPECT_EQ(off_main.load(), 0);
    for (int w = 0; w < c.workers; w++) {
      ASSERT_EQ(seen[w].size(), static_cast<std::size_t>(c.tasks));
      for (int i = 0; i < c.tasks; i++) ASSERT_EQ(seen[w][i], i) << "worker " << w;
    }
  }
}

TEST(MainQueue, OnTheMainThreadATaskRunsAtOnce) {
  MainQueue queue;
  bool ran = false;
  queue.post([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainQueue, TasksStillQueuedWhenTheQueueGoesAreReleasedNotRun) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  {
    MainQueue queue;
    std::thread([&] { queue.post([&ran, held] { ran = true; }); }).join();
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
  // Nothing of the queue is left in the loop to wake it or to run.
  EXPECT_FALSE(g_main_context_iteration(nullptr, FALSE));
}

TEST(MainQueue, AHandOverAfterTheQueueHasGoneIsReleasedUnrun) {
  // A command that answers after the shell has gone hands its answer over through what it kept.
  struct Case {
    const char* name;
    bool from_worker;
  };
  for (const Case c : {Case{"from a worker", true}, Case{"on the main thread", false}}) {
    SCOPED_TRACE(c.name);
    auto queue = std::make_optional<MainQueue>();
    const MainQueue::Poster poster = queue->poster();
    queue.reset();
    auto held = std::make_shared<int>(0);
    bool ran = false;
    auto hand_over = [&] { poster.post([&ran, held] { ran = true; }); };
    if (c.from_worker) std::thread(hand_over).join();
    else hand_over();
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1) << "the task was kept";
    EXPECT_FALSE(g_main_context_iteration(nullptr, FALSE));
    EXPECT_FALSE(ran);
  }
}

TEST(MainQueue, WorkersHandingOverWhileTheQueueGoesNeverRunLate) {
  // The queue goes while workers are in the middle of handing over: what was queued is released
  // unrun, what comes after is refused, and nothing runs once it has gone.
  Tick tick;
  auto queue = std::make_optional<MainQueue>();
  const MainQueue::Poster poster = queue->poster();
  auto held = std::make_shared<int>(0);
  std::atomic<bool> gone{false};
  std::atomic<int> ran{0};
  std::atomic<int> ran_late{0};
  std::atomic<int> after_gone{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; w++) {
    workers.emplace_back([&] {
      // Until every worker has handed over plenty after the queue went.
      while (after_gone.load() < 4000) {
        const bool late = gone.load();
        poster.post([&, held] {
          if (gone.load()) ran_late++;
          ran++;
        });
        if (late) after_gone++;
      }
    });
  }
  const gint64 give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (ran.load() < 1000 && g_get_monotonic_time() < give_up) g_main_context_iteration(nullptr, TRUE);
  EXPECT_GE(ran.load(), 1000) << "the loop ran too few tasks before the queue went";
  queue.reset();
  gone = true;
  for (auto& worker : workers) worker.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran_late.load(), 0);
  EXPECT_EQ(held.use_count(), 1) << "a task handed over was kept";
}

}  // namespace
