#include "plugin/history/shortcut_cmd_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"

namespace plugin::shortcut_cmd_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::ShortcutCmdService> shortcuts,
                       std::shared_ptr<const service::SearchService> search) {
  using namespace arg;
  using module::Shortcut_Cmd_Dto;
  using session_support::logged;
  dispatcher.add(task("shortcut_cmd_add", params(record<Shortcut_Cmd_Dto>("dto")),
                      [shortcuts](const Shortcut_Cmd_Dto& dto) { return logged(shortcuts->add(dto)); }));
  dispatcher.add(task("shortcut_cmd_upd", params(record<Shortcut_Cmd_Dto>("dto"), text("shortcutCmdId")),
                      [shortcuts](const Shortcut_Cmd_Dto& dto, const std::string& id) {
                        return logged(shortcuts->update(id, dto));
                      }));
  dispatcher.add(task("shortcut_cmd_find", params(optional_text("groupId"), optional_text("name")),
                      [shortcuts](const std::optional<std::string>& group_id, const std::optional<std::string>& name) {
                        auto found = logged(shortcuts->find(group_id, name));
                        if (!found) return utils::Result<Json>(std::unexpected(std::move(found.error())));
                        return utils::Result<Json>(service::to_reply(*found));
                      }));
  dispatcher.add(task("shortcut_cmd_find_by_id", params(text("id")),
                      [shortcuts](const std::string& id) { return logged(shortcuts->find_by_id(id)); }));
  dispatcher.add(task("shortcut_cmd_del", params(text("shortcutCmdId")),
                      [shortcuts](const std::string& id) { return logged(shortcuts->remove(id)); }));
  // Answered from the search's own threads: a slow remote directory never holds a command thread.
  dispatcher.add(task("shortcut_cmd_find_",
                      params(text("cmd1"), optional_token("channelId"), optional_text("curDir"), text("sessionId"),
                             record<service::CommandPromptSwitches>("commandPrompt")),
                      [search](Responder responder, const std::string& cmd1, const std::optional<tty::ChannelToken>& channel,
                               const std::optional<std::string>& cur_dir, const std::string& session_id,
                               const service::CommandPromptSwitches& prompt) {
                        search->complete({.cmd1 = cmd1,
                                          .channel = channel,
                                          .cur_dir = cur_dir,
                                          .session_id = session_id,
                                          .prompt = prompt},
                                         [responder = std::move(responder)](std::vector<module::CompletionItem> items) mutable {
                                           responder.resolve(plugin::detail::to_answer(items));
                                         });
                      }));
}

}  // namespace plugin::shortcut_cmd_plugin
