#include "plugin/cloud/server_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/cloud/cloud_answer.hpp"
#include "plugin/session/session_plugin_support.hpp"

namespace plugin::server_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::server_service::ServerService> service) {
  using namespace arg;
  using module::cloud::ChangeEmailDTO;
  using module::cloud::EmailLoginDTO;
  using cloud_answer::answer_to;
  using session_support::logged;

  dispatcher.add(task("server_getTicket", [service](Responder r) { service->get_ticket(answer_to(std::move(r))); }));
  dispatcher.add(task("server_wechatLogin", params(text("scene")), [service](Responder r, std::string scene) {
    service->wechat_login(std::move(scene), answer_to(std::move(r)));
  }));
  dispatcher.add(task("server_sendLoginCode", params(text("email"), i8("type")),
                      [service](Responder r, std::string email, std::int8_t type) {
                        service->send_login_code(std::move(email), type, answer_to(std::move(r)));
                      }));
  dispatcher.add(task("server_emailLogin", params(record<EmailLoginDTO>("emailLoginDto")),
                      [service](Responder r, const EmailLoginDTO& dto) { service->email_login(dto, answer_to(std::move(r))); }));
  dispatcher.add(task("server_change_nickname", params(text("nickname"), text("token")),
                      [service](Responder r, std::string nickname, std::string token) {
                        service->change_nickname(std::move(nickname), std::move(token), answer_to(std::move(r)));
                      }));
  dispatcher.add(task("server_changeEmail", params(record<ChangeEmailDTO>("changeEmailDto"), text("token")),
                      [service](Responder r, const ChangeEmailDTO& dto, std::string token) {
                        service->change_email(dto, std::move(token), answer_to(std::move(r)));
                      }));
  dispatcher.add(task("server_bindEmail", params(record<EmailLoginDTO>("bindEmailDto"), text("token")),
                      [service](Responder r, const EmailLoginDTO& dto, std::string token) {
                        service->bind_email(dto, std::move(token), answer_to(std::move(r)));
                      }));
  dispatcher.add(task("server_getUserInfo", params(text("token")), [service](Responder r, std::string token) {
    service->get_user_info(std::move(token), answer_to(std::move(r)));
  }));
  dispatcher.add(task("server_ai_cmd", params(text("token"), text("question")),
                      [service](Responder r, std::string token, std::string question) {
                        service->ai_cmd(std::move(token), std::move(question), answer_to(std::move(r)));
                      }));
  dispatcher.add(task("server_ai_translation", params(text("token"), text("question")),
                      [service](Responder r, std::string token, std::string question) {
                        service->ai_translation(std::move(token), std::move(question), answer_to(std::move(r)));
                      }));
  dispatcher.add(task("server_getAiQuantityUsed", params(text("token")), [service](Responder r, std::string token) {
    service->ai_quantity_used(std::move(token), answer_to(std::move(r)));
  }));
  dispatcher.add(task("server_get_version_list", params(text("clientVersion")),
                      [service](Responder r, std::string version) {
                        service->version_list(std::move(version), answer_to(std::move(r)));
                      }));

  // The key never appears in what is logged: only the failure's own text is.
  dispatcher.add(task("server_saveSyncKey", params(text("key")),
                      [service](const std::string& key) { return logged(service->save_sync_key(key)); }));
  dispatcher.add(task("server_existSyncKey", [service] { return logged(service->exist_sync_key()); }));
  dispatcher.add(task("server_getSyncKey", [service] { return logged(service->get_sync_key()); }));
  // Local only: no cloud request and no token.
  dispatcher.add(task("server_logout", params(state<tty::ShellManager>("manager")),
                      [service](tty::ShellManager& shells) { return logged(service->logout(shells)); }));
}

}  // namespace plugin::server_plugin
