#pragma once
// The process entry: assemble the application on the desktop shell, run its event loop and handle
// the few application-level events (ready, exit, a second launch, the main window's close).
// Written against the shell's interfaces, so it runs with a fake toolkit in tests.
#include <cstdio>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "main/entry/services.hpp"
#include "plugin/dispatcher.hpp"
#include "plugin/event_sink.hpp"
#include "plugin/worker_pool.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/plugins/plugins.hpp"
#include "tty/manager/connection_manager.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "tty/shell_manager/manager.hpp"
#include "utils/app_handle.hpp"
#include "utils/error.hpp"

namespace entry {

struct Hooks {
  // The start-up sequence; a failure ends the process with its text on standard error.
  std::function<utils::Result<void>(std::shared_ptr<utils::AppHandle>)> start_up;
  // The exit step: closes the database (and logs its failure).
  std::function<void()> close_database;
  // Where "程序启动" and "程序退出" go.
  std::FILE* out = stdout;
  // Ends the process after a fatal start-up failure (std::exit in the program).
  std::function<void(int)> end_process;
};

// The program's hooks: the real start-up sequence (its settings steps on `services`) and exit step.
Hooks default_hooks(const Services& services);

// The managers of one application: the same objects are the builder's managed state and what the
// terminal commands work on.
struct Managers {
  std::shared_ptr<tty::ShellManager> shells = std::make_shared<tty::ShellManager>();
  std::shared_ptr<tty::sftp_manager::SftpManager> sftp = std::make_shared<tty::sftp_manager::SftpManager>();
  std::shared_ptr<tty::ConnectionManager> connections = std::make_shared<tty::ConnectionManager>();
};

// The event sink the commands are built with, before the application exists: it forwards to the
// running application's events once attached, and drops events while none is. Terminal workers
// are never waited for at exit, so the entry detaches it before the application goes away; a
// worker still finishing then sends into nothing instead of into a destroyed application.
class AppEvents final : public plugin::EventSink {
 public:
  void attach(shell::App& app);
  void detach();
  void emit(const std::string& name, nlohmann::ordered_json payload) override;
  // Passed on with its callback, so the application paces a terminal's output to its page; while
  // detached the event is dropped and counts as consumed, so no terminal waits for nothing.
  void emit_paced(const std::string& name, nlohmann::ordered_json payload, Consumed consumed) override;

 private:
  // Emits share it, so terminals never wait for each other; detach takes it alone.
  std::shared_mutex mutex_;
  shell::App* app_ = nullptr;
};

// Every registration, in order: the eight shell plugins, the three managers, the setup hook, the
// command handler (its commands on `services`, run on `commands`), and last the single-instance
// guard. The setup hook attaches `events` to the application; detaching it at the end of the run is
// the caller's.
shell::Builder make_builder(const Hooks& hooks, const Services& services,
                            std::shared_ptr<AppEvents> events = std::make_shared<AppEvents>(),
                            plugin::WorkerPool& commands = plugin::command_pool());

// Registers ShellManager, SftpManager and ConnectionManager, in this order.
void manage_state(shell::Builder& builder, const Managers& managers);

// The application's commands, from every area's plugin, on `services`; the terminal commands work
// on `managers` and send their events to `events`.
std::shared_ptr<plugin::Dispatcher> make_dispatcher(const Managers& managers, const Services& services,
                                                    std::shared_ptr<plugin::EventSink> events);
// The same, its commands run on `pool`.
std::shared_ptr<plugin::Dispatcher> make_dispatcher(const Managers& managers, const Services& services,
                                                    std::shared_ptr<plugin::EventSink> events, plugin::WorkerPool& pool);
// The same table over fresh managers, the application's services and an event sink attached to
// nothing.
std::shared_ptr<plugin::Dispatcher> make_dispatcher();

// Produces the context on its own named thread with an 8 MiB stack and waits for it. A thread
// that cannot be created aborts the process; a failed context comes back as its text.
utils::Result<shell::Context> generate_context(const std::function<utils::Result<shell::Context>()>& produce);

// Builds and runs. The exit code of the event loop, or the build failure as "err building: …".
// A context that cannot be produced prints one line and gives 101. The commands run on a pool of
// the run's own: at the exit step no command starts any more, one still connecting gives up, and
// the pool's threads have ended before the database closes and the shell goes, so no command
// answers into a shell that is gone.
utils::Result<int> run_app(shell::Platform& platform, const std::function<utils::Result<shell::Context>()>& produce,
                           Hooks hooks, const Services& services);

// The callbacks, exposed for tests.
void on_run_event(shell::App& app, shell::RunEvent event, const Hooks& hooks);
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
shell::Window::Listener main_window_event_closure(shell::App& app);

}  // namespace entry
