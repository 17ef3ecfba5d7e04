#include "shell/builder.hpp"

#include <fmt/format.h>

#include "utils/runtime.hpp"

namespace shell {
namespace {

class Host final : public PluginHost {
 public:
  Host(std::shared_ptr<Shell> shell, Builtins& builtins) : shell_(std::move(shell)), builtins_(builtins) {}
  Shell& shell() override { return *shell_; }
  std::shared_ptr<Shell> shell_ptr() override { return shell_; }
  Builtins& builtins() override { return builtins_; }
  void end_process(int code) override { ended_ = code; }
  std::optional<int> ended() const { return ended_; }

 private:
  std::shared_ptr<Shell> shell_;
  Builtins& builtins_;
  std::optional<int> ended_;
};

}  // namespace

Builder& Builder::plugin(Plugin plugin) {
  steps_.push_back("plugin " + plugin.name);
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(std::function<void(App&)> hook) {
  steps_.push_back("setup");
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(std::shared_ptr<plugin::Dispatcher> dispatcher) {
  steps_.push_back("invoke_handler");
  dispatcher_ = std::move(dispatcher);
  return *this;
}

utils::Result<Builder::Built> Builder::build(const Context& context, Platform& platform) {
  if (!dispatcher_) return utils::fail("no command handler was installed");
  auto shell = platform.create(context);
  if (!shell) return std::unexpected(shell.error());

  for (const auto& add : states_) {
    if (!add(dispatcher_->state())) return utils::fail("a managed state type was registered twice");
  }
  // Not owning: the application holds the dispatcher (through its router), and outlives every call.
  dispatcher_->state().manage<utils::AppHandle>(std::shared_ptr<utils::AppHandle>(std::shared_ptr<void>(), shell->get()));

  auto builtins = std::make_shared<Builtins>();
  add_core_builtins(*builtins, **shell, *context.config);
  Host host(*shell, *builtins);
  for (const auto& plugin : plugins_) {
    if (!plugin.setup) continue;
    if (auto installed = plugin.setup(host); !installed) {
      return utils::fail(fmt::format("plugin {}: {}", plugin.name, installed.error().message));
    }
    if (host.ended()) return Built{*shell, host.ended(), setup_};
  }
  dispatcher_->freeze();

  std::weak_ptr<Shell> weak = *shell;
  auto router = std::make_shared<Router>(
      *context.allowlist, builtins, dispatcher_, [](std::function<void()> task) { utils::runtime::post(std::move(task)); },
      [weak](std::function<void()> task) {
        if (auto alive = weak.lock()) alive->post(std::move(task));
      });
  (*shell)->serve(std::move(router));
  return Built{*shell, std::nullopt, setup_};
}

}  // namespace shell
