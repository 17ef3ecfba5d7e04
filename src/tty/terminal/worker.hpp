#pragma once
// One operating-system thread per open terminal (2 MiB stack, detached, nobody joins it) that runs
// the terminal's `run` from start to end. It holds one shared reference to its shell for its whole
// life, so a shell closed and removed from the registry lives until its run has finished.
//
// A failed run is logged as "worker exited with <error>"; for an SSH terminal the text also goes to
// the tab as a "shell-rx" fd 1 notice. The worker never unregisters or closes its shell.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tty/terminal/shell.hpp"
#include "utils/error.hpp"

namespace tty {

inline constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;

struct WorkerStyle {
  // Target of the failure line.
  std::string log_target;
  // Show a failed run's text in the tab (fd 1).
  bool report_failure_to_tab = false;
};

// Starts the worker thread. Fails (with the system's reason) only when no thread can be made; the
// shell has then not been touched.
utils::Result<void> start_worker(std::shared_ptr<Shell> shell, WorkerStyle style);

// How the open commands start workers (start_worker; tests hand in one that fails).
using WorkerStarter = std::function<utils::Result<void>(std::shared_ptr<Shell>, WorkerStyle)>;

// Telnet, local and container terminals: logs "Starting thread for local" under Norvik::tty. A
// container terminal shows a failed run in its tab (`report_failure_to_tab`), as SSH terminals do.
utils::Result<void> spawn_shell_worker(std::shared_ptr<Shell> shell, const WorkerStarter& start = start_worker,
                                       bool report_failure_to_tab = false);

// The text an open command rejects with when its worker cannot be started.
std::string worker_start_failure_text(std::string_view reason);

}  // namespace tty
