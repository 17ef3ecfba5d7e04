// The norvik executable. Until the desktop shell exists it runs headless: start up, serve until
// SIGINT or SIGTERM, then close the database and leave.
#include <pthread.h>
#include <signal.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "main/startup/startup.hpp"
#include "utils/app_handle.hpp"

int main() {
  // A peer that goes away must surface as a failed write, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  // Blocked before the runtime starts its threads, which inherit the mask, so only the sigwait
  // below ever takes these signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  if (auto started = startup::setup_app(std::make_shared<utils::HeadlessAppHandle>()); !started) {
    fmt::print(stderr, "norvik: start-up failed: {}\n", started.error().message);
    return 1;
  }

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }

  startup::close_database_at_exit();
  return 0;
}
