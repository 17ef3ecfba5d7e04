#include "tty/terminal/worker.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "utils/log.hpp"

namespace tty {
namespace {

struct WorkerStart {
  std::shared_ptr<Shell> shell;
  WorkerStyle style;
};

void run_to_end(Shell& shell, const WorkerStyle& style) {
  utils::Result<void> outcome;
  try {
    outcome = shell.run();
  } catch (const std::exception& e) {
    outcome = utils::fail(e.what());
  } catch (...) {
    outcome = utils::fail("unknown failure");
  }
  // Nothing reads any more: output still on its way must not hold anything back.
  shell.credit().release();
  if (outcome) return;
  utils::log::error(style.log_target, "worker exited with {}", outcome.error().message);
  if (style.report_failure_to_tab) shell.emit_rx(1, valid_utf8(outcome.error().message));
}

void* worker_main(void* arg) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
  run_to_end(*start->shell, start->style);
  // The shell reference goes here, after the run: a closed terminal is released now.
  return nullptr;
}

}  // namespace

utils::Result<void> start_worker(std::shared_ptr<Shell> shell, WorkerStyle style) {
  auto start = std::make_unique<WorkerStart>(WorkerStart{std::move(shell), std::move(style)});
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return utils::fail(std::strerror(rc));
  ::pthread_attr_setstacksize(&attr, kWorkerStackSize);
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = ::pthread_create(&thread, &attr, &worker_main, start.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return utils::fail(std::strerror(rc));
  start.release();  // the thread owns it now
  return {};
}

utils::Result<void> spawn_shell_worker(std::shared_ptr<Shell> shell, const WorkerStarter& start,
                                       bool report_failure_to_tab) {
  utils::log::info("Norvik::tty", "Starting thread for local");
  return start(std::move(shell), WorkerStyle{"Norvik::tty", report_failure_to_tab});
}

std::string worker_start_failure_text(std::string_view reason) {
  return fmt::format("failed to start the terminal worker: {}", reason);
}

}  // namespace tty
