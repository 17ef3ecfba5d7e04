#include "main/entry/run_app.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "core/http/http_driver.hpp"
#include "core/ssh/x11.hpp"
#include "main/startup/startup.hpp"
#include "service/store/store.hpp"
#include "shell/app_config.hpp"

namespace entry {
namespace {

constexpr std::size_t kContextStack = 8388608;

[[noreturn]] void internal_error(const std::string& text) {
  std::fputs(("internal error: " + text + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

void focus_main_window(shell::App& app) {
  auto main = app.window(shell::kMainWindowLabel);
  if (!main) internal_error("the main window `Norvik` does not exist");
  if (!main->set_focus()) internal_error("the main window `Norvik` refused the focus");
}

void setup_hook(shell::App& app, const Hooks& hooks) {
  // The application outlives everything that reads the handle, so the cell keeps a plain alias.
  std::shared_ptr<utils::AppHandle> handle(std::shared_ptr<void>(), &app);
  if (auto started = hooks.start_up(std::move(handle)); !started) {
    std::fputs(fmt::format("norvik: start-up failed: {}\n", started.error().message).c_str(), stderr);
    std::fflush(stderr);
    hooks.end_process(1);
  }
}

// No command starts any more (queued ones answer that they ended without an answer), one still
// connecting gives up at once, and one waiting on a cloud request has it cancelled; then every
// command thread has ended. Its answers went to the main thread's queue, which releases them with
// the shell. A second call waits for nothing.
void end_commands(plugin::WorkerPool& commands) {
  commands.stop();
  core::http::stop_shared_driver();
  commands.join();
}

}  // namespace

Hooks default_hooks(const Services& services) {
  Hooks hooks;
  hooks.start_up = [config = services.config, catalogue = services.catalogue](std::shared_ptr<utils::AppHandle> handle) {
    // Server-opened X11 channels of every connection go to the local display; once per process.
    core::ssh::install_x11_forwarding();
    return startup::setup_app(std::move(handle), startup::default_optional_steps(config, catalogue));
  };
  hooks.close_database = [] { startup::close_database_at_exit(); };
  hooks.out = stdout;
  hooks.end_process = [](int code) { std::exit(code); };
  return hooks;
}

shell::Window::Listener main_window_event_closure(shell::App& app) {
  return [&app](shell::WindowEvent event) {
    if (event != shell::WindowEvent::close_requested) return;
    for (const auto& window : app.windows()) {
      if (window->label() != shell::kMainWindowLabel) window->request_close();
    }
  };
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  // Focus only: the window is neither shown, restored nor moved.
  focus_main_window(app);
}

void on_run_event(shell::App& app, shell::RunEvent event, const Hooks& hooks) {
  switch (event) {
    case shell::RunEvent::ready: {
      std::fputs("程序启动\n", hooks.out);
      std::fflush(hooks.out);  // tests read standard output through a pipe
      focus_main_window(app);
      app.window(shell::kMainWindowLabel)->on_event(main_window_event_closure(app));
      break;
    }
    case shell::RunEvent::exit:
      std::fputs("程序退出\n", hooks.out);
      std::fflush(hooks.out);
      service::store::flush_app_store();
      // Cloud requests still in flight end as cancelled; nothing waits on them after this.
      core::http::stop_shared_driver();
      if (hooks.close_database) hooks.close_database();
      break;
  }
}

shell::Builder make_builder(const Hooks& hooks, const Services& services, std::shared_ptr<AppEvents> events,
                            plugin::WorkerPool& commands) {
  namespace plugins = shell::plugins;
  const auto& config = shell::app_config();
  shell::Builder builder;
  builder.plugin(plugins::updater(plugins::application_updater(config)))
      .plugin(plugins::clipboard())
      .plugin(plugins::os())
      .plugin(plugins::process())
      .plugin(plugins::dialog())
      .plugin(plugins::fs())
      .plugin(plugins::shell_open())
      .plugin(plugins::store());
  const Managers managers;
  manage_state(builder, managers);
  builder
      .setup([hooks, events](shell::App& app) {
        events->attach(app);
        setup_hook(app, hooks);
      })
      .invoke_handler(make_dispatcher(managers, services, events, commands))
      .plugin(plugins::single_instance(config.identifier, on_second_instance));
  return builder;
}

utils::Result<shell::Context> generate_context(const std::function<utils::Result<shell::Context>()>& produce) {
  struct Job {
    const std::function<utils::Result<shell::Context>()>* produce;
    std::optional<utils::Result<shell::Context>> result;
  } job{&produce, std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, +[](void* data) -> void* {
    pthread_setname_np(pthread_self(), "norvik-context");
    auto* job = static_cast<Job*>(data);
    job->result = (*job->produce)();
    return nullptr;
  }, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.result) return utils::fail("the context thread produced nothing");
  return std::move(*job.result);
}

utils::Result<int> run_app(shell::Platform& platform, const std::function<utils::Result<shell::Context>()>& produce,
                           Hooks hooks, const Services& services) {
  auto events = std::make_shared<AppEvents>();
  // Before everything that can post to it (the dispatcher, its lanes), so it is the last to go.
  plugin::WorkerPool commands(plugin::command_threads());
  shell::Builder builder = make_builder(hooks, services, events, commands);
  auto context = generate_context(produce);
  if (!context) {
    std::fputs(fmt::format("failed to create the application context: {}\n", context.error().message).c_str(), stderr);
    std::fflush(stderr);
    return 101;
  }
  auto built = builder.build(*context, platform);
  if (!built) return utils::fail(fmt::format("err building: {}", built.error().message));
  if (built->ended) return *built->ended;
  auto shell = built->shell;
  const int code = shell->run(built->setup, [hooks, events, &commands](shell::App& app, shell::RunEvent event) {
    if (event == shell::RunEvent::exit) {
      // Before the exit step: a terminal worker still running must not reach the closing windows.
      events->detach();
      end_commands(commands);
    }
    on_run_event(app, event, hooks);
  });
  events->detach();
  // However the run ended, its commands have ended before the shell goes.
  end_commands(commands);
  return code;
}

}  // namespace entry
