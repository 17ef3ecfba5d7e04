// The norvik executable: builds the desktop application and runs it until its last window closes
// (or SIGINT/SIGTERM asks every window to close), then closes the database and leaves.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "main/context.hpp"
#include "main/entry/run_app.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "utils/runtime.hpp"

int main(int argc, char** argv) {
  // A peer that goes away must surface as a failed write, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  // Blocked before any thread starts. The runtime's workers keep them blocked for good, so a stop
  // signal is never taken by a worker; the event loop unblocks them on the main thread once its
  // handlers are in place, and a signal that came during start-up is handled right after it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  (void)utils::runtime::pool();

  shell::gtk::PlatformOptions options;
  for (int i = 0; i < argc; ++i) {
    options.argv.emplace_back(argv[i]);
    // The only flag read; WebDriver may add others, which are ignored.
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
#ifdef NORVIK_DEV_SERVER
  options.dev_server = true;
#endif
  shell::gtk::GtkPlatform platform(std::move(options));

  auto ran = entry::run_app(platform, entry::produce_application_context, entry::default_hooks());
  if (!ran) {
    std::fputs(("Error: " + ran.error().message + "\n").c_str(), stderr);
    return 1;
  }
  return *ran;
}
