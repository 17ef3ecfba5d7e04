#pragma once
// The cloud account area: the cloud requests of the account, AI and release commands, the
// synchronisation key, logout and the command catalogue. Every collaborator comes in through the
// constructor, so a test builds its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/http/http_driver.hpp"
#include "module/dto/cloud.hpp"
#include "service/config/config_service.hpp"
#include "service/db/handle.hpp"
#include "service/cloud/cloud_config.hpp"
#include "tty/shell_manager/manager.hpp"
#include "utils/error.hpp"

namespace service::server_service {

// What a cloud command resolves with (null included), or its failure text.
using Answer = std::function<void(utils::Result<nlohmann::ordered_json>)>;

class ServerService {
 public:
  ServerService(db::Handle db, CloudConfig cloud, core::http::HttpDriver& driver,
                std::shared_ptr<ConfigService> config = nullptr);

  const CloudConfig& cloud() const { return cloud_; }
  core::http::HttpDriver& driver() const { return driver_; }

  // The cloud commands. Each answers once, from the driver's completion; none blocks a thread.
  void get_ticket(Answer done) const;
  void wechat_login(std::string scene, Answer done) const;
  void send_login_code(std::string email, std::int8_t type, Answer done) const;
  void email_login(const module::cloud::EmailLoginDTO& dto, Answer done) const;
  void change_nickname(std::string nickname, std::string token, Answer done) const;
  void change_email(const module::cloud::ChangeEmailDTO& dto, std::string token, Answer done) const;
  void bind_email(const module::cloud::EmailLoginDTO& dto, std::string token, Answer done) const;
  void get_user_info(std::string token, Answer done) const;
  void ai_cmd(std::string token, std::string question, Answer done) const;
  void ai_translation(std::string token, std::string question, Answer done) const;
  void ai_quantity_used(std::string token, Answer done) const;
  void version_list(std::string client_version, Answer done) const;

  utils::Result<void> save_sync_key(std::string_view key) const;
  utils::Result<bool> exist_sync_key() const;
  utils::Result<std::optional<std::string>> get_sync_key() const;

  // Deletes the user's local data, writes the default settings row and closes every terminal.
  utils::Result<void> logout(tty::ShellManager& shells) const;

 private:
  db::Handle db_;
  CloudConfig cloud_;
  core::http::HttpDriver& driver_;
  std::shared_ptr<ConfigService> config_;
};

}  // namespace service::server_service
