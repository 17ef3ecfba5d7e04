#include "plugin/cloud/server_plugin.hpp"

#include <memory>

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"
#include "utils/log.hpp"

namespace plugin::server_plugin {

namespace {

using service::server_service::Answer;

// The cloud commands' convention: a failure is one Error line on "app" with the text alone, then
// the rejection with that text. Arguments and replies are never logged: they carry tokens.
Answer answer_to(Responder responder) {
  auto shared = std::make_shared<Responder>(std::move(responder));
  return [shared](utils::Result<nlohmann::ordered_json> result) {
    if (!result) {
      utils::log::write("app", utils::log::Level::Error, result.error().message);
      return shared->reject(Json(result.error().message));
    }
    shared->resolve(std::move(*result));
  };
}

}  // namespace

void register_commands(Dispatcher& dispatcher, std::shared_ptr<const service::server_service::ServerService> service) {
  using namespace arg;
  using module::cloud::ChangeEmailDTO;
  using module::cloud::EmailLoginDTO;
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

void register_sync_commands(Dispatcher& dispatcher, std::shared_ptr<const service::SyncDataService> service) {
  using namespace arg;
  using session_support::logged;
  dispatcher.add(task("server_exportData", params(text("dir")),
                      [service](const std::string& dir) { return logged(service->export_sync_file(dir)); }));
  dispatcher.add(task("server_importData", params(text("path")), [service](const std::string& path) {
    return logged(service->import_sync_file(path, std::nullopt));
  }));
  dispatcher.add(task("server_pushData", params(text("token")), [service](Responder r, std::string token) {
    service->push_sync_data(std::move(token), [done = answer_to(std::move(r))](utils::Result<std::string> version) {
      if (!version) return done(std::unexpected(std::move(version.error())));
      done(Json(std::move(*version)));
    });
  }));
  dispatcher.add(task("server_updateData", params(text("token")), [service](Responder r, std::string token) {
    service->pull_sync_data(std::move(token),
                            [done = answer_to(std::move(r))](utils::Result<std::optional<std::string>> version) {
                              if (!version) return done(std::unexpected(std::move(version.error())));
                              done(*version ? Json(std::move(**version)) : Json());
                            });
  }));
  dispatcher.add(task("server_webdav_exportData", [service](Responder r) {
    service->webdav_export([done = answer_to(std::move(r))](utils::Result<void> outcome) {
      if (!outcome) return done(std::unexpected(std::move(outcome.error())));
      done(Json());
    });
  }));
  dispatcher.add(task("server_webdav_importData", [service](Responder r) {
    service->webdav_import([done = answer_to(std::move(r))](utils::Result<void> outcome) {
      if (!outcome) return done(std::unexpected(std::move(outcome.error())));
      done(Json());
    });
  }));
  dispatcher.add(task("server_autoSyncOnStartup", params(optional_text("token"), boolean("forceExport")),
                      [service](Responder r, std::optional<std::string> token, bool force_export) {
                        service->run_sync(std::move(token), force_export,
                                          [done = answer_to(std::move(r))](utils::Result<void> outcome) {
                                            if (!outcome) return done(std::unexpected(std::move(outcome.error())));
                                            done(Json());
                                          });
                      }));
}

}  // namespace plugin::server_plugin
