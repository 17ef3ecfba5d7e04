#pragma once
// Assembling the application: plugins, managed state, the setup hook and the command handler are
// registered in a fixed order, the toolkit makes the application from the context, and each
// plugin then installs what it offers. The builder records what was registered, in order, so the
// order can be checked without a display.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "plugin/dispatcher.hpp"
#include "shell/allowlist.hpp"
#include "shell/app.hpp"
#include "shell/app_config.hpp"
#include "shell/assets/asset_table.hpp"
#include "shell/builtins.hpp"
#include "shell/ipc.hpp"
#include "utils/error.hpp"

namespace shell {

// Everything the application is made from, produced once before it is built.
struct Context {
  const AppConfig* config = nullptr;
  const assets::AssetTable* assets = nullptr;
  std::span<const std::uint8_t> icon_png;
  const Allowlist* allowlist = nullptr;
};

enum class RunEvent { ready, exit };

// The application as the toolkit makes it.
class Shell : public App {
 public:
  // From now on the pages' calls go to `router`.
  virtual void serve(std::shared_ptr<Router> router) = 0;
  // Calls `readable` on the main thread whenever `fd` can be read.
  virtual void watch_readable(int fd, std::function<void()> readable) = 0;
  // Runs before the process is replaced by a restart.
  virtual void before_restart(std::function<void()> hook) = 0;
  // Runs the event loop: first `setup` (the loop waits for it), then the start-up windows are
  // made, then `on_event` gets ready; after the last window has gone it gets exit. Returns the
  // process's exit code.
  // A restart replaces the process after the exit event instead of returning.
  virtual int run(std::function<void(App&)> setup, std::function<void(App&, RunEvent)> on_event) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Fails with the toolkit's text ("cannot open display").
  virtual utils::Result<std::shared_ptr<Shell>> create(const Context& context) = 0;
};

// What a plugin sees while the application is built.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual Shell& shell() = 0;
  virtual std::shared_ptr<Shell> shell_ptr() = 0;
  virtual Builtins& builtins() = 0;
  // The process ends with `code` once the build returns, before the setup hook runs.
  virtual void end_process(int code) = 0;
};

struct Plugin {
  std::string name;
  std::function<utils::Result<void>(PluginHost&)> setup;
};

class Builder {
 public:
  Builder& plugin(Plugin plugin);

  // Managed state the commands receive by type; one object per type.
  template <class T>
  Builder& manage(std::string name, std::shared_ptr<T> object) {
    steps_.push_back("state " + name);
    states_.push_back([name, object](plugin::StateRegistry& registry) { return registry.manage<T>(object); });
    return *this;
  }

  Builder& setup(std::function<void(App&)> hook);
  Builder& invoke_handler(std::shared_ptr<plugin::Dispatcher> dispatcher);

  // "plugin <name>", "state <name>", "setup", "invoke_handler", in registration order.
  const std::vector<std::string>& steps() const { return steps_; }

  struct Built {
    std::shared_ptr<Shell> shell;
    std::optional<int> ended;  // the process is to end now with this code
    std::function<void(App&)> setup;
  };

  // Makes the application and installs the plugins, in registration order.
  utils::Result<Built> build(const Context& context, Platform& platform);

 private:
  std::vector<std::string> steps_;
  std::vector<Plugin> plugins_;
  std::vector<std::function<bool(plugin::StateRegistry&)>> states_;
  std::function<void(App&)> setup_;
  std::shared_ptr<plugin::Dispatcher> dispatcher_;
};

// The built-ins of every application: "plugin:app|init", "plugin:event|emit" and the window
// operations.
void add_core_builtins(Builtins& builtins, App& app, const AppConfig& config);

// OS information for the page: "linux" and the kernel release.
std::string os_platform();
std::string os_version();

// Whether the web view's GL is a software rasteriser (no usable GPU render node, or one asked for).
bool software_gl();

}  // namespace shell
