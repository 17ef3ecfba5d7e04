#pragma once
// SSH session records: a session node plus one `ssh_session` row pointing back at it. Saving,
// finding, the connect parameters the connection code reads, the secret commands and the password
// change. The proxy password is stored encrypted under the session-secret key like the session
// password; older rows that hold it in clear text still read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "entity/entities/ssh_session.hpp"
#include "entity/frame/executor.hpp"
#include "module/dto/proxy_type.hpp"
#include "service/db/handle.hpp"
#include "service/session/ssh_record_source.hpp"
#include "service/session/ssh_session_service_dto.hpp"
#include "service/session/stored_secret.hpp"
#include "utils/error.hpp"

namespace service {

using SshSessionRecord = entity::entities::ssh_session::Model;

inline constexpr std::string_view kDecryptFailedText = "解密失败";
inline constexpr std::string_view kCredentialMissingText = "凭证不存在";

// ---- operations on an executor ----

// Node and row; gives the node's id. Run it in a transaction so a failed row takes the node back.
utils::Result<std::string> add_ssh_session(entity::Executor executor, const SshSessionDto& dto);
// Node, then the session's first SSH row, every column rewritten (an absent field clears it);
// gives the row as stored. No row: "ssh session[<id>]不存在".
utils::Result<SshSessionRecord> update_ssh_session(entity::Executor executor, const std::string& session_id,
                                                   const SshSessionDto& dto);
// The stored session as the edit form sees it (the row's own user and secrets).
utils::Result<SshSessionVO> find_ssh_session(entity::Executor executor, const std::string& session_id);
// The same with the login credential applied when the session logs in with one (auth type 3).
utils::Result<SshSessionVO> get_ssh_connect_params(entity::Executor executor, const std::string& session_id);
// The stored forward list, unchanged, or none.
utils::Result<std::optional<nlohmann::ordered_json>> get_port_forward_list(entity::Executor executor,
                                                                          const std::string& session_id);
// Stores a new password (given in clear) for the session's SSH rows and stamps them as updated.
// An unknown session changes nothing and is no failure.
utils::Result<void> change_ssh_password(entity::Executor executor, const std::string& session_id,
                                        std::string_view pwd);

// The stored-record source of the connection code.
class SshSessionRecordSource final : public service::ssh::SshRecordSource {
 public:
  explicit SshSessionRecordSource(db::Handle db);

  utils::Result<std::optional<service::ssh::StoredSshConnectParams>> get_ssh_connect_params(
      const std::string& session_id) override;
  utils::Result<std::optional<service::ssh::StoredLoginCredential>> find_login_credential(const std::string& id) override;

 private:
  db::Handle db_;
};

// ---- commands ----

class SshSessionService {
 public:
  explicit SshSessionService(db::Handle db);

  utils::Result<std::string> ssh_session_add(const SshSessionDto& dto) const;
  utils::Result<SshSessionRecord> ssh_session_upd(const std::string& session_id, const SshSessionDto& dto) const;
  utils::Result<SshSessionVO> ssh_session_get_ssh_connect_params(const std::string& session_id) const;
  std::string ssh_session_encrypt(std::string_view plaintext) const;
  // Fails with "解密失败" for anything that is not a token of the session-secret key holding UTF-8.
  utils::Result<std::string> ssh_session_decrypt(std::string_view ciphertext) const;
  utils::Result<void> ssh_change_pwd(const std::string& session_id, std::string_view pwd) const;
  utils::Result<SshSessionVO> ssh_session_find(const std::string& session_id) const;
  utils::Result<std::optional<nlohmann::ordered_json>> ssh_session_get_port_forward_list(const std::string& session_id) const;

 private:
  db::Handle db_;
};

}  // namespace service
