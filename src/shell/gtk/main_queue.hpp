#pragma once
// Tasks handed to the main thread from any thread, run there in the order they came.
#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace shell::gtk {

// A call's answer comes back from a worker, and the page waits for it: the hand-over is on every
// call's path. The queue's one source stays attached for the queue's life, so a hand-over makes no
// source and takes the main loop's lock once (the main thread holds that lock through much of each
// turn, and a worker that waits for it sleeps and must be woken): only the task that finds the
// queue empty marks the source ready, and the loop runs everything queued in one turn.
//
// A worker may finish after the queue (and the shell that owns it) is gone: it hands over through a
// Poster, which shares the queue's state rather than pointing at the queue. Once the queue has
// gone, a task handed over is released unrun on the thread that hands it.
class MainQueue {
  struct State;

 public:
  class Poster {
   public:
    // On the main thread the task runs at once; from any other thread, on a later turn of the
    // loop. After the queue has gone, never.
    void post(std::function<void()> task) const;

   private:
    friend class MainQueue;
    explicit Poster(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // The thread that makes the queue is the main thread: it runs the main loop of its
  // thread-default context, which the queue's source is attached to.
  MainQueue();
  // Tasks still queued are released unrun, and the source leaves the loop.
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> task) { Poster(state_).post(std::move(task)); }
  Poster poster() const { return Poster(state_); }

 private:
  struct State {
    const std::thread::id main_thread = std::this_thread::get_id();
    std::mutex mutex;
    GSource* source = nullptr;                  // null once closed; guarded by mutex, as is its readiness
    std::vector<std::function<void()>> queued;  // guarded by mutex
    bool closed = false;                        // guarded by mutex

    void run_queued();
  };
  struct Source {
    GSource base;
    State* state;  // the source leaves the loop before the state can go
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline MainQueue::MainQueue() {
  static GSourceFuncs funcs = {
      nullptr, nullptr,
      +[](GSource* source, GSourceFunc, gpointer) -> gboolean {
        reinterpret_cast<Source*>(source)->state->run_queued();
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr, nullptr};
  GSource* source = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(source)->state = state_.get();
  state_->source = source;
  g_source_attach(source, g_main_context_get_thread_default());
}

inline MainQueue::~MainQueue() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    g_source_destroy(state_->source);
    g_source_unref(state_->source);
    state_->source = nullptr;
    dropped.swap(state_->queued);
  }
  // `dropped` is released here, outside the lock: a task's captures may hand over again.
}

inline void MainQueue::Poster::post(std::function<void()> task) const {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (std::this_thread::get_id() == state.main_thread) {
    const bool closed = state.closed;
    lock.unlock();
    if (!closed) task();
    return;
  }
  if (state.closed) {
    lock.unlock();
    return;  // `task` is released by the caller, outside the lock
  }
  // A queue that holds tasks is marked ready already, and the loop takes all of them at once.
  if (state.queued.empty()) g_source_set_ready_time(state.source, 0);
  state.queued.push_back(std::move(task));
}

inline void MainQueue::State::run_queued() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex);
    g_source_set_ready_time(source, -1);
    tasks.swap(queued);
  }
  // A task may end the queue's owner, and with it the state: nothing of the state is used below.
  for (auto& task : tasks) task();
}

}  // namespace shell::gtk
