#include "service/cloud/server_service.hpp"

#include "service/cloud/cloud_request.hpp"
#include "service/cloud/logout.hpp"
#include "service/cloud/sync_key.hpp"

namespace service::server_service {

namespace {

using module::cloud::AnyData;
using Json = nlohmann::ordered_json;
using Method = CloudRequest::Method;

// The record as the UI reads it, or null for no data.
template <class T>
std::function<void(utils::Result<std::optional<T>>)> as_json(Answer done) {
  return [done = std::move(done)](utils::Result<std::optional<T>> data) {
    if (!data) return done(std::unexpected(std::move(data.error())));
    if (!*data) return done(Json());
    if constexpr (std::is_same_v<T, std::string>) {
      done(Json(**data));
    } else {
      done(utils::json::to_value(**data));
    }
  };
}

// The data is not used: success answers null.
std::function<void(utils::Result<std::optional<AnyData>>)> as_null(Answer done) {
  return [done = std::move(done)](utils::Result<std::optional<AnyData>> data) {
    if (!data) return done(std::unexpected(std::move(data.error())));
    done(Json());
  };
}

}  // namespace

ServerService::ServerService(db::Handle db, CloudConfig cloud, core::http::HttpDriver& driver,
                             std::shared_ptr<ConfigService> config)
    : db_(db), cloud_(std::move(cloud)), driver_(driver), config_(std::move(config)) {}

utils::Result<void> ServerService::logout(tty::ShellManager& shells) const {
  if (!config_) return utils::fail("the settings service is missing");
  return server_service::logout(db_, *config_, shells);
}

void ServerService::get_ticket(Answer done) const {
  CloudRequest r{.method = Method::get, .path = "/api/WeChat/ticket", .total_ms = cloud_.ticket_ms,
                 .status_check = true, .log_reply = utils::log::Level::Debug};
  cloud_request<module::cloud::Ticket>(driver_, cloud_, std::move(r), as_json<module::cloud::Ticket>(std::move(done)));
}

void ServerService::wechat_login(std::string scene, Answer done) const {
  CloudRequest r{.method = Method::post, .path = "/user/wechatLogin", .query = {{"scene", std::move(scene)}},
                 .total_ms = cloud_.wechat_login_ms, .status_check = true};
  cloud_request<std::string>(driver_, cloud_, std::move(r), as_json<std::string>(std::move(done)));
}

void ServerService::send_login_code(std::string email, std::int8_t type, Answer done) const {
  CloudRequest r{.method = Method::post, .path = "/user/sendLoginCode",
                 .query = {{"email", std::move(email)}, {"type", std::to_string(static_cast<int>(type))}},
                 .empty_body_text = true};
  cloud_request<AnyData>(driver_, cloud_, std::move(r), as_null(std::move(done)));
}

void ServerService::email_login(const module::cloud::EmailLoginDTO& dto, Answer done) const {
  CloudRequest r{.method = Method::post, .path = "/user/emailLogin", .json_body = utils::json::to_text(dto),
                 .status_check = true, .status_text = "邮箱验证失败"};
  cloud_request<std::string>(driver_, cloud_, std::move(r), as_json<std::string>(std::move(done)));
}

void ServerService::change_nickname(std::string nickname, std::string token, Answer done) const {
  CloudRequest r{.method = Method::post, .path = "/user/changeNickname", .query = {{"nickname", std::move(nickname)}},
                 .token = std::move(token)};
  cloud_request<AnyData>(driver_, cloud_, std::move(r), as_null(std::move(done)));
}

void ServerService::change_email(const module::cloud::ChangeEmailDTO& dto, std::string token, Answer done) const {
  CloudRequest r{.method = Method::post, .path = "/user/changeEmail", .json_body = utils::json::to_text(dto),
                 .token = std::move(token), .status_check = true};
  cloud_request<AnyData>(driver_, cloud_, std::move(r), as_null(std::move(done)));
}

void ServerService::bind_email(const module::cloud::EmailLoginDTO& dto, std::string token, Answer done) const {
  CloudRequest r{.method = Method::post, .path = "/user/bindEmail", .json_body = utils::json::to_text(dto),
                 .token = std::move(token)};
  cloud_request<AnyData>(driver_, cloud_, std::move(r), as_null(std::move(done)));
}

void ServerService::get_user_info(std::string token, Answer done) const {
  CloudRequest r{.method = Method::get, .path = "/user/info", .token = std::move(token), .status_check = true};
  cloud_request<module::cloud::UserInfo>(driver_, cloud_, std::move(r),
                                         as_json<module::cloud::UserInfo>(std::move(done)));
}

void ServerService::ai_cmd(std::string token, std::string question, Answer done) const {
  CloudRequest r{.method = Method::get, .path = "/api/ai/cmd", .query = {{"question", std::move(question)}},
                 .token = std::move(token), .total_ms = cloud_.ai_cmd_ms, .log_reply = utils::log::Level::Debug};
  cloud_request<module::cloud::AiDataVO>(driver_, cloud_, std::move(r),
                                         as_json<module::cloud::AiDataVO>(std::move(done)));
}

void ServerService::ai_translation(std::string token, std::string question, Answer done) const {
  CloudRequest r{.method = Method::get, .path = "/api/ai/translation", .query = {{"question", std::move(question)}},
                 .token = std::move(token), .total_ms = cloud_.ai_translation_ms,
                 .log_reply = utils::log::Level::Info};
  cloud_request<module::cloud::AiDataVO>(driver_, cloud_, std::move(r),
                                         as_json<module::cloud::AiDataVO>(std::move(done)));
}

void ServerService::ai_quantity_used(std::string token, Answer done) const {
  CloudRequest r{.method = Method::get, .path = "/api/ai/quantityUsed", .token = std::move(token),
                 .total_ms = cloud_.quantity_used_ms, .status_check = true, .log_reply = utils::log::Level::Debug};
  cloud_request<module::cloud::AiCmdVO>(driver_, cloud_, std::move(r),
                                        as_json<module::cloud::AiCmdVO>(std::move(done)));
}

void ServerService::version_list(std::string client_version, Answer done) const {
  using List = std::vector<module::cloud::AppVersionVO>;
  CloudRequest r{.method = Method::get, .path = "/api/app/versions",
                 .query = {{"clientVersion", std::move(client_version)}}, .total_ms = cloud_.startup_ms,
                 .raw_utf8 = true};
  cloud_request<List>(driver_, cloud_, std::move(r), as_json<List>(std::move(done)));
}

utils::Result<void> ServerService::save_sync_key(std::string_view key) const {
  return server_service::save_sync_key(db_, key);
}

utils::Result<bool> ServerService::exist_sync_key() const {
  auto key = read_sync_key(db_);
  if (!key) return std::unexpected(std::move(key.error()));
  return key->has_value();
}

utils::Result<std::optional<std::string>> ServerService::get_sync_key() const { return read_sync_key(db_); }

}  // namespace service::server_service
