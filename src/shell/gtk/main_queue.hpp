#pragma once
// Tasks handed to the main thread from any thread, run there in the order they came.
#include <glib.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace shell::gtk {

// A call's answer comes back from a worker, and the page waits for it: the hand-over is on every
// call's path. The queue's one source stays attached for the queue's life, so a hand-over makes no
// source and takes the main loop's lock once (the main thread holds that lock through much of each
// turn, and a worker that waits for it sleeps and must be woken): only the task that finds the
// queue empty marks the source ready, and the loop runs everything queued in one turn.
class MainQueue {
 public:
  // The thread that makes the queue is the main thread: it runs the main loop of its
  // thread-default context, which the queue's source is attached to.
  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // On the main thread the task runs at once; from any other thread, on a later turn of the loop.
  void post(std::function<void()> task);

 private:
  struct Source {
    GSource base;
    MainQueue* queue;
  };
  void run_queued();

  const std::thread::id main_thread_ = std::this_thread::get_id();
  GSource* source_ = nullptr;
  std::mutex mutex_;
  std::vector<std::function<void()>> queued_;  // guarded by mutex_, as is the source's readiness
};

inline MainQueue::MainQueue() {
  static GSourceFuncs funcs = {
      nullptr, nullptr,
      +[](GSource* source, GSourceFunc, gpointer) -> gboolean {
        reinterpret_cast<Source*>(source)->queue->run_queued();
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->queue = this;
  g_source_attach(source_, g_main_context_get_thread_default());
}

inline MainQueue::~MainQueue() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

inline void MainQueue::post(std::function<void()> task) {
  if (std::this_thread::get_id() == main_thread_) return task();
  std::lock_guard lock(mutex_);
  // A queue that holds tasks is marked ready already, and the loop takes all of them at once.
  if (queued_.empty()) g_source_set_ready_time(source_, 0);
  queued_.push_back(std::move(task));
}

inline void MainQueue::run_queued() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    g_source_set_ready_time(source_, -1);
    tasks.swap(queued_);
  }
  for (auto& task : tasks) task();
}

}  // namespace shell::gtk
