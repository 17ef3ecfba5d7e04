#include "plugin/session/login_credentials_plugin.hpp"

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"
#include "service/session/login_credentials_service.hpp"

namespace plugin::login_credentials_plugin {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::LoginCredentialsService> service) {
  using namespace arg;
  using session_support::logged;
  dispatcher.add(task("login_credentials_list", [service] { return logged(service->login_credentials_list()); }));
  dispatcher.add(task("login_credentials_add", params(record<service::LoginCredentialsDto>("loginCredentialsDto")),
                      [service](const service::LoginCredentialsDto& dto) { return logged(service->login_credentials_add(dto)); }));
  dispatcher.add(task("login_credentials_upd",
                      params(text("id"), record<service::LoginCredentialsDto>("loginCredentialsDto")),
                      [service](const std::string& id, const service::LoginCredentialsDto& dto) {
                        return logged(service->login_credentials_upd(id, dto));
                      }));
  dispatcher.add(task("login_credentials_del", params(text("id")),
                      [service](const std::string& id) { return logged(service->login_credentials_del(id)); }));
  dispatcher.add(task("login_credentials_find_by_id", params(text("id")),
                      [service](const std::string& id) { return logged(service->login_credentials_find_by_id(id)); }));
}

}  // namespace plugin::login_credentials_plugin
