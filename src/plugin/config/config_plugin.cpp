#include "plugin/config/config_plugin.hpp"

#include <string>
#include <utility>
#include <vector>

#include "plugin/args.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace plugin::config_plugin {

namespace {

using service::ConfigService;
namespace config = service::config;

// A section the page sends as a raw value. The value is stored exactly as sent, but only once it
// reads as its record: a value that does not read would be reported as saved and then make every
// later read of the section fail.
template <class Record>
struct CheckedSection {
  using value_type = Json;
  static bool read(utils::json::Reader& reader, const utils::json::Event& first, Json& out) {
    if (!reader.read_tree(first, out)) return false;
    if (auto record = utils::json::from_value<Record>(out); !record) return reader.fail(std::move(record.error()));
    return true;
  }
  static void write(utils::json::Writer& writer, const Json& value) { writer.value(value); }
};

// The service's failure, logged once for the page's log file before the call is rejected with it.
template <class T>
utils::Result<T> logged(utils::Result<T> result) {
  if (!result) utils::log::error("app", "{}", result.error().message);
  return result;
}

}  // namespace

void register_commands(Dispatcher& dispatcher, std::shared_ptr<ConfigService> service) {
  using namespace arg;

  // ---- terminal ----
  dispatcher.add(task("get_terminal", [service] { return logged(service->get_terminal()); }));
  dispatcher.add(task("upd_terminal", params(record<config::Terminal>("terminal")),
                      [service](const config::Terminal& terminal) { return logged(service->upd_terminal(terminal)); }));

  // ---- hotkeys ----
  dispatcher.add(
      task("get_hotkeys", params(optional_text("queryId")),
           [service](const std::optional<std::string>& query) { return logged(service->get_hotkeys(query)); }));
  dispatcher.add(task("check_hotkey", params(text("hotkey")),
                      [service](const std::string& hotkey) { return logged(service->check_hotkey(hotkey)); }));
  dispatcher.add(task("get_hotkey_by_id", params(text("id")),
                      [service](const std::string& id) { return logged(service->get_hotkey_by_id(id)); }));
  dispatcher.add(task("match_active_hotkey", params(text("hotkey")),
                      [service](const std::string& hotkey) { return logged(service->match_active_hotkey(hotkey)); }));
  dispatcher.add(task(
      "add_hotkey", params(text("id"), text("hotkey")),
      [service](const std::string& id, const std::string& hotkey) { return logged(service->add_hotkey(id, hotkey)); }));
  dispatcher.add(task("upd_hotkey", params(text("id"), texts("hotkeys")),
                      [service](const std::string& id, std::vector<std::string> hotkeys) {
                        return logged(service->upd_hotkey(id, std::move(hotkeys)));
                      }));
  // Takes its chord and answers null: nothing in the program gives it more to do.
  dispatcher.add(task("get_hotkey_id", params(text("hotkey")), [](const std::string&) {}));

  // ---- highlight rules ----
  dispatcher.add(task("get_highlight", [service] { return logged(service->get_highlight()); }));
  dispatcher.add(task("upd_highlight",
                      params(custom<Json, CheckedSection<std::vector<config::Highlight>>>("highlight")),
                      [service](Json highlight) { return logged(service->upd_highlight(std::move(highlight))); }));
  dispatcher.add(task("reset_highlight", [service] { return logged(service->reset_highlight()); }));

  // ---- command prompt, application, log path ----
  dispatcher.add(task("get_command_prompt", [service] { return logged(service->get_command_prompt()); }));
  // The page sends the prompt switches under the key `highlight`.
  dispatcher.add(task("upd_command_prompt", params(custom<Json, CheckedSection<config::CommandPrompt>>("highlight")),
                      [service](Json prompt) { return logged(service->upd_command_prompt(std::move(prompt))); }));
  dispatcher.add(task("get_app", [service] { return logged(service->get_app()); }));
  dispatcher.add(task("upd_app", params(record<config::App>("app")),
                      [service](const config::App& app) { return logged(service->upd_app(app)); }));
  dispatcher.add(task("get_log_path", [service] { return logged(service->get_log_path()); }));

  // ---- synchronisation settings, active environment group ----
  dispatcher.add(task("get_sync_settings", [service] { return logged(service->get_sync_settings()); }));
  dispatcher.add(task("upd_sync_settings", params(custom<Json, CheckedSection<config::SyncSettings>>("syncSettings")),
                      [service](Json settings) { return logged(service->upd_sync_settings(std::move(settings))); }));
  dispatcher.add(task("get_env", [service] { return logged(service->get_env()); }));
  dispatcher.add(task("upd_env", params(text("envId")),
                      [service](std::string env_id) { return logged(service->upd_env(std::move(env_id))); }));

  // ---- synchronisation targets ----
  dispatcher.add(task("get_base_setup", [service] { return logged(service->read_base_setup()); }));
  dispatcher.add(task("upd_base_setup", params(record<config::BaseSetupDto>("dto")),
                      [service](const config::BaseSetupDto& dto) { return logged(service->upd_base_setup(dto)); }));
}

}  // namespace plugin::config_plugin
