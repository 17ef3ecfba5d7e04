#include "plugin/worker_pool.hpp"

#include "utils/log.hpp"
#include "utils/stop_scope.hpp"

#include <signal.h>

#include <algorithm>
#include <utility>

namespace plugin {
namespace {

void run_job(WorkerPool::Job& job) {
  try {
    job();
  } catch (...) {
    // Jobs answer their own calls; a throw must not end the worker and the jobs queued behind it.
    utils::log::error("app", "a command job failed unexpectedly");
  }
}

// Workers start on whatever thread posts, often the main thread after it has unblocked the stop
// signals: a new thread inherits its creator's mask, and a worker must never take those signals.
std::thread start_thread_without_signals(std::function<void()> body) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}

WorkerPool::~WorkerPool() {
  stop();
  join();
}

void WorkerPool::post(Job job) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    return;  // `job` is destroyed here, outside the lock: its destructor may post again
  }
  if (!idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->job = std::move(job);
    lock.unlock();
    // Only this worker waits on its own condition, and it checks its job under the mutex, so the
    // signal cannot be lost by being sent after the unlock.
    worker->wake.notify_one();
    return;
  }
  if (workers_.size() < max_threads_) {
    auto worker = std::make_unique<Worker>();
    worker->job = std::move(job);
    Worker& self = *worker;
    worker->thread = start_thread_without_signals([this, &self] { run(self); });
    workers_.push_back(std::move(worker));
    return;
  }
  waiting_.push_back(std::move(job));
}

void WorkerPool::run(Worker& self) {
  const utils::StopScope scope(stopping_.get_token());
  std::unique_lock lock(mutex_);
  for (;;) {
    Job job;
    if (self.job) {
      job = std::exchange(self.job, nullptr);
    } else if (!waiting_.empty() && !stopped_) {
      job = std::move(waiting_.front());
      waiting_.pop_front();
    } else if (stopped_) {
      return;
    } else {
      idle_.push_back(&self);
      self.wake.wait(lock, [&] { return static_cast<bool>(self.job) || stopped_; });
      // stop() takes every parked worker off the stack; post() took this one if it handed a job.
      continue;
    }
    lock.unlock();
    run_job(job);
    job = nullptr;  // its captures go before the worker can park
    lock.lock();
  }
}

void WorkerPool::stop() {
  std::deque<Job> dropped;
  std::vector<Worker*> parked;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(waiting_);
    parked.swap(idle_);
  }
  for (Worker* worker : parked) worker->wake.notify_one();
  // Outside the lock: the stop callbacks of running jobs run here.
  stopping_.request_stop();
  // `dropped` is destroyed here, outside the lock.
}

void WorkerPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) {
      if (worker->thread.joinable()) threads.push_back(std::move(worker->thread));
    }
  }
  for (auto& thread : threads) thread.join();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t WorkerPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace plugin
