// The norvik executable: builds the desktop application and runs it until its last window closes
// (or SIGINT/SIGTERM asks every window to close), then closes the database and leaves.
#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "main/context.hpp"
#include "main/entry/run_app.hpp"
#include "shell/app_config.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "utils/runtime.hpp"

namespace {

std::atomic<bool> stopped_early{false};

void note_stop(int) { stopped_early.store(true); }

// Some of the toolkit's libraries start threads while they load, before main runs, and those
// threads never block anything: a stop signal that lands on one of them before the event loop's
// own handlers exist must be noted, not end the process. The loop installs its handlers and then
// acts on the note.
__attribute__((constructor)) void catch_early_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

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
  // libcurl's global set-up is not thread-safe, so it runs before the runtime starts any thread;
  // the updater's own lazy call then only adds a reference.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)utils::runtime::pool();

  shell::gtk::PlatformOptions options;
  options.stopped_early = [] { return stopped_early.load(); };
  for (int i = 0; i < argc; ++i) {
    options.argv.emplace_back(argv[i]);
    // The only flag read; WebDriver may add others, which are ignored.
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
#ifdef NORVIK_DEV_SERVER
  options.dev_server = true;
#endif
  const bool platform_automation = options.automation;
  shell::gtk::GtkPlatform platform(std::move(options));

  // Only an automation run may point the cloud at a test fixture and its CA, and the sign-in
  // page's QR images at a loopback host; TLS verification stays on either way, and a normal start
  // always uses the build's addresses.
  service::server_service::CloudConfig cloud;
  std::string qr_host;
  if (platform_automation) {
    if (const char* base = std::getenv("NORVIK_CLOUD_BASE_URL"); base != nullptr && *base != '\0') cloud.base_url = base;
    if (const char* ca = std::getenv("NORVIK_CLOUD_CA_FILE"); ca != nullptr && *ca != '\0') cloud.ca_file = ca;
    if (const char* qr = std::getenv("NORVIK_QR_HOST"); qr != nullptr && *qr != '\0') qr_host = qr;
  }
  shell::AppConfig config = shell::app_config();
  while (qr_host.ends_with('/')) qr_host.pop_back();
  if (shell::is_plain_origin(qr_host)) config.qr_host = qr_host;
  auto produce = [&config]() -> utils::Result<shell::Context> {
    auto context = entry::produce_application_context();
    if (context) context->config = &config;
    return context;
  };
  const entry::Services services(std::move(cloud));
  auto ran = entry::run_app(platform, produce, entry::default_hooks(services), services);
  curl_global_cleanup();
  if (!ran) {
    std::fputs(("Error: " + ran.error().message + "\n").c_str(), stderr);
    return 1;
  }
  return *ran;
}
