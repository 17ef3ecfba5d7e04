// Objects that only the main thread may release: wherever the last holder lets go, the delete runs
// on the main thread.
#include <gtest/gtest.h>

#include <thread>

#include "shell/gtk/main_thread.hpp"

namespace {

using shell::gtk::main_thread_shared;

struct Probe {
  std::thread::id* deleted_on;
  ~Probe() { *deleted_on = std::this_thread::get_id(); }
};

TEST(MainThreadShared, AWorkerLettingGoLastHandsTheDeleteToTheMainLoop) {
  std::thread::id deleted_on;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread worker;
  auto held = main_thread_shared(new Probe{&deleted_on});
  struct Start {
    std::shared_ptr<Probe> held;
    std::thread* worker;
    GMainLoop* loop;
  } start{std::move(held), &worker, loop};
  // The worker drops the only reference while the main loop runs, as a command's answer does.
  g_idle_add(+[](gpointer data) -> gboolean {
    auto* s = static_cast<Start*>(data);
    *s->worker = std::thread([held = std::move(s->held)]() mutable { held.reset(); });
    return G_SOURCE_REMOVE;
  }, &start);
  g_timeout_add(20, +[](gpointer data) -> gboolean {
    auto* s = static_cast<Start*>(data);
    if (s->worker->joinable()) {
      s->worker->join();
      g_main_loop_quit(s->loop);  // the hand-over was queued before the join returned
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, &start);
  g_main_loop_run(loop);
  // what the worker queued runs on the next turns of the loop
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(loop);
  EXPECT_EQ(deleted_on, std::this_thread::get_id());
}

TEST(MainThreadShared, OnTheMainThreadTheDeleteIsImmediate) {
  std::thread::id deleted_on;
  auto held = main_thread_shared(new Probe{&deleted_on});
  held.reset();
  EXPECT_EQ(deleted_on, std::this_thread::get_id());
}

}  // namespace
