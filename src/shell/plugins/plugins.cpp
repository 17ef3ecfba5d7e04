/*
 * Builds the plugins, each a name with a setup function that receives the `PluginHost`. Setup
 * registers handlers under "plugin:<name>|<command>", and a handler answers through its call's
 * responder. Updater work is posted to the runtime, clipboard reads and dialogs answer from a
 * callback, and the other handlers answer before they return. What a handler needs later must be
 * captured, since setup has finished by then.
 */
#include "shell/plugins/plugins.hpp"

#include <memory>

#include "utils/dirs.hpp"
#include "shell/single_instance.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

#include <fmt/format.h>

namespace shell::plugins {
namespace {

// std::function wants copyable captures; a call's responder travels to its task in a box.
std::shared_ptr<plugin::Responder> boxed(BuiltinCall& call) {
  // Takes the responder out of `call`, so from then on the answer must go through the box;
  // argument errors have to be rejected before this.
  return std::make_shared<plugin::Responder>(std::move(call.responder));
}

// Runs `work` on the runtime; a throw still answers the call.
template <class F>
void on_runtime(std::shared_ptr<plugin::Responder> responder, F work) {
  // `mutable` lets the task call `work` as a non-const object. The shared responder lives until
  // the task is done, even though the handler that posted it has returned.
  utils::runtime::post([responder, work = std::move(work)]() mutable {
    try {
      work(*responder);
    } catch (const std::exception& error) {
      // The exception's text goes to the log, while the page gets a fixed message naming just the
      // command.
      utils::log::error("app", "command `{}` failed: {}", responder->command(), error.what());
      responder->reject(fmt::format("command `{}` failed with an internal error", responder->command()));
    }
  });
}

}  // namespace

// Copies what the updater needs out of the configuration, so the updater keeps no reference to
// `config`.
std::shared_ptr<updater::Updater> application_updater(const AppConfig& config) {
  updater::Updater::Settings settings;
  settings.endpoints = config.updater.endpoints;
  settings.public_key = config.updater.pubkey;
  settings.current_version = config.version;
  settings.temp_dir = utils::dirs::temp_dir();
  return std::make_shared<updater::Updater>(std::move(settings));
}

// Both commands share one `Updater`, which their handlers keep alive.
Plugin updater(std::shared_ptr<updater::Updater> updater) {
  return {"updater", [updater](PluginHost& host) -> utils::Result<void> {
            host.builtins().add("plugin:updater|check", [updater](BuiltinCall& call) {
              on_runtime(boxed(call), [updater](plugin::Responder& responder) {
                auto offer = updater->check();
                if (!offer) return responder.reject(offer.error().message);
                // Two levels of result: a failed check rejects, while a successful check without
                // an offer resolves with a null value.
                responder.resolve(*offer ? (*offer)->to_page() : Json());
              });
            });
            // Weak: the application holds its built-ins.
            std::weak_ptr<Shell> shell = host.shell_ptr();
            host.builtins().add("plugin:updater|download_and_install", [updater, shell](BuiltinCall& call) {
              on_runtime(boxed(call), [updater, shell](plugin::Responder& responder) {
                auto done = updater->download_and_install([&shell](Json event) {
                  // Progress reaches the page as events, apart from the answer, which is given
                  // once at the end. If the shell is gone, the event is dropped and the download
                  // is not stopped by it.
                  if (auto alive = shell.lock()) alive->events().emit(kUpdateDownloadEvent, std::move(event));
                });
                if (!done) return responder.reject(done.error().message);
                responder.resolve(nullptr);
              });
            });
            return {};
          }};
}

Plugin clipboard() {
  return {"clipboard-manager", [](PluginHost& host) -> utils::Result<void> {
            // Held by reference in the handlers below, so the application must outlive its
            // registered built-ins.
            App& app = host.shell();
            host.builtins().add("plugin:clipboard-manager|read_text", [&app](BuiltinCall& call) {
              // The text arrives in a callback, possibly after this handler has returned, so the
              // responder travels there in a box.
              app.clipboard().read_text([responder = boxed(call)](utils::Result<std::string> text) {
                if (!text) return responder->reject(text.error().message);
                responder->resolve(*text);
              });
            });
            host.builtins().add("plugin:clipboard-manager|write_text", [&app](BuiltinCall& call) {
              auto text = call.text("text");
              if (!text) return call.responder.reject(text.error().message);
              app.clipboard().write_text(*text);
              // Answers without a result from `write_text`; the page learns that the text was
              // handed over.
              call.responder.resolve(nullptr);
            });
            return {};
          }};
}

// The page reads the OS information once, through "plugin:app|init"; no OS built-in is called.
Plugin os() {
  return {"os", [](PluginHost&) -> utils::Result<void> { return {}; }};
}

Plugin process() {
  return {"process", [](PluginHost& host) -> utils::Result<void> {
            App& app = host.shell();
            host.builtins().add("plugin:process|exit", [&app](BuiltinCall& call) {
              // A missing or non-integer `code` leaves 0, the exit status for success.
              int code = 0;
              if (auto it = call.arguments.find("code"); it != call.arguments.end() && it->is_number_integer()) {
                code = it->get<int>();
              }
              // The answer goes out before the exit is asked for, as the page may not be there to
              // receive it afterwards. The restart below keeps the same order.
              call.responder.resolve(nullptr);
              app.exit(code);
            });
            host.builtins().add("plugin:process|restart", [&app](BuiltinCall& call) {
              call.responder.resolve(nullptr);
              app.restart();
            });
            return {};
          }};
}

Plugin dialog() {
  return {"dialog", [](PluginHost& host) -> utils::Result<void> {
            App& app = host.shell();
            host.builtins().add("plugin:dialog|open", [&app](BuiltinCall& call) {
              // Missing options, or options that are not an object, leave the defaults, and the
              // dialog still opens.
              OpenDialogOptions options;
              if (auto given = call.arguments.find("options"); given != call.arguments.end() && given->is_object()) {
                options.directory = given->value("directory", false);
                options.multiple = given->value("multiple", false);
                if (auto title = given->find("title"); title != given->end() && title->is_string()) {
                  options.title = title->get<std::string>();
                }
                if (auto filters = given->find("filters"); filters != given->end() && filters->is_array()) {
                  for (const auto& filter : *filters) {
                    // A malformed filter is skipped by itself. An object without a usable name or
                    // extensions is still added, with those fields as `DialogFilter` sets them;
                    // extensions that are not strings are left out.
                    if (!filter.is_object()) continue;
                    DialogFilter entry;
                    if (auto name = filter.find("name"); name != filter.end() && name->is_string())
                      entry.name = name->get<std::string>();
                    if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array()) {
                      for (const auto& extension : *extensions)
                        if (extension.is_string()) entry.extensions.push_back(extension.get<std::string>());
                    }
                    options.filters.push_back(std::move(entry));
                  }
                }
              }
              app.file_dialog().open(call.caller, options,
                                     [responder = boxed(call)](Json chosen) { responder->resolve(std::move(chosen)); });
            });
            return {};
          }};
}

Plugin shell_open(std::shared_ptr<const Opener> opener) {
  return {"shell", [opener](PluginHost& host) -> utils::Result<void> {
            host.builtins().add("plugin:shell|open", [opener](BuiltinCall& call) {
              auto target = call.text("path");
              if (!target) return call.responder.reject(target.error().message);
              // Runs within the call, and a refusal's text goes to the page as it stands.
              if (auto opened = opener->open(*target); !opened) return call.responder.reject(opened.error().message);
              call.responder.resolve(nullptr);
            });
            return {};
          }};
}

// The store belongs to the back end: no page reaches it, and it opens on first use, so a second
// launch never reads it.
Plugin store() {
  return {"store", [](PluginHost&) -> utils::Result<void> { return {}; }};
}

// Decides during setup whether this process goes on. A second instance asks the host to end with
// status 0 and registers nothing; an unguarded one runs on without watching for others. The first
// listens for knocks and calls `on_second_instance`.
Plugin single_instance(std::string identifier, SecondInstance on_second_instance) {
  return {"single-instance", [identifier, on_second_instance](PluginHost& host) -> utils::Result<void> {
            std::shared_ptr<SingleInstance> guard = SingleInstance::acquire_for(identifier);
            switch (guard->role()) {
              case SingleInstance::Role::second:
                host.end_process(0);
                return {};
              case SingleInstance::Role::unguarded:
                return {};
              case SingleInstance::Role::first:
                break;
            }
            auto shell = host.shell_ptr();
            // The shell holds the callback below, so a strong pointer captured in it would keep
            // the shell alive through itself.
            std::weak_ptr<Shell> weak = shell;
            // Capturing `guard` keeps the listening descriptor open for as long as it is watched.
            shell->watch_readable(guard->listen_fd(), [guard, weak, on_second_instance] {
              // Several knocks taken in one wake-up lead to a single call, and a wake-up without a
              // knock to none.
              if (guard->accept_knocks() == 0) return;
              if (auto alive = weak.lock()) on_second_instance(*alive, {}, {});
            });
            // Lets go of the guard before the restart, so the new process does not find this one
            // still holding it and end as a second instance.
            shell->before_restart([guard] { guard->release(); });
            return {};
          }};
}

}  // namespace shell::plugins
