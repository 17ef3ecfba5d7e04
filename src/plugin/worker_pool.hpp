#pragma once
// The threads that run command handlers. A job goes to the worker that parked last: its stack and
// the handler's data are still in cache, and the scheduler most likely finds it on the CPU it just
// left, so a stream of quick sequential calls keeps waking one warm thread instead of the thread
// that has slept longest. Threads start only when no worker is idle, up to a cap; once the cap is
// reached, jobs wait in arrival order and every worker takes the oldest before it parks.
//
//   WorkerPool pool(4);
//   pool.post([] { ... });
//
// Jobs posted from one thread start in the order they were posted when they have to wait; jobs
// that find an idle worker run concurrently, in no set order (callers that need an order keep it
// themselves, as the dispatcher's lanes do).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace plugin {

class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  // `max_threads` is at least 1.
  explicit WorkerPool(std::size_t max_threads);
  // stop(), then join().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Any thread, a job too. After stop() the job is destroyed unrun, on the calling thread.
  void post(Job job);

  // No job starts any more: queued jobs are destroyed unrun (a call's job then answers that its
  // command ended without an answer), running ones finish. A running job's wait that takes the
  // thread's stop (utils::current_stop(), a connect among them) gives up now. Returns at once.
  void stop();
  // Waits for every worker to end; stop() first, or a worker parks for good. Not from a worker.
  void join();

  // Threads started so far, and those parked now (tests).
  std::size_t threads() const;
  std::size_t idle() const;

 private:
  struct Worker {
    std::condition_variable wake;
    Job job;  // handed over under the mutex by post(); set means "run this"
    std::thread thread;
  };

  void run(Worker& self);

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::vector<Worker*> idle_;  // a stack: the back parked last
  std::deque<Job> waiting_;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool stopped_ = false;
  std::stop_source stopping_;  // every worker's thread stop
};

}  // namespace plugin
