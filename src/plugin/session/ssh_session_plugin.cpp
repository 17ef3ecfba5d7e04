#include "plugin/session/ssh_session_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"
#include "service/session/ssh_session_service.hpp"

namespace plugin::ssh_session_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SshSessionService> service) {
  using namespace arg;
  using session_support::logged;
  dispatcher.add(task("ssh_session_add", params(record<service::SshSessionDto>("sshSessionDto")),
                      [service](const service::SshSessionDto& dto) { return logged(service->ssh_session_add(dto)); }));
  dispatcher.add(task("ssh_session_upd", params(text("sessionId"), record<service::SshSessionDto>("sshSessionDto")),
                      [service](const std::string& session_id, const service::SshSessionDto& dto) {
                        return logged(service->ssh_session_upd(session_id, dto));
                      }));
  dispatcher.add(task("ssh_session_get_ssh_connect_params", params(text("sessionId")), [service](const std::string& id) {
    return logged(service->ssh_session_get_ssh_connect_params(id));
  }));
  dispatcher.add(task("ssh_session_encrypt", params(text("plaintext")),
                      [service](const std::string& plaintext) { return service->ssh_session_encrypt(plaintext); }));
  dispatcher.add(task("ssh_session_decrypt", params(text("ciphertext")),
                      [service](const std::string& ciphertext) { return logged(service->ssh_session_decrypt(ciphertext)); }));
  dispatcher.add(task("ssh_change_pwd", params(text("sessionId"), text("pwd")),
                      [service](const std::string& session_id, const std::string& pwd) {
                        return logged(service->ssh_change_pwd(session_id, pwd));
                      }));
  dispatcher.add(task("ssh_session_find", params(text("sessionId")),
                      [service](const std::string& id) { return logged(service->ssh_session_find(id)); }));
  dispatcher.add(task("ssh_session_get_port_forward_list", params(text("sessionId")), [service](const std::string& id) {
    return logged(service->ssh_session_get_port_forward_list(id));
  }));
}

}  // namespace plugin::ssh_session_plugin
