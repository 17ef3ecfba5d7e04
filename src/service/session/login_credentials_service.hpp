#pragma once
// Login credentials: named, reusable logins an SSH session can point to instead of carrying its own
// user and secrets. The secrets arrive encrypted by the UI and are stored and returned unchanged.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/entities/login_credentials.hpp"
#include "entity/frame/executor.hpp"
#include "service/db/handle.hpp"
#include "service/session/login_credentials_service_dto.hpp"
#include "utils/error.hpp"

namespace service {

using LoginCredentialsRecord = entity::entities::login_credentials::Model;

inline constexpr std::string_view kCredentialIdMissingText = "id 不存在";

// The credential with this id, or none.
utils::Result<std::optional<LoginCredentialsRecord>> find_login_credentials_by_id(entity::Executor executor,
                                                                                 const std::string& id);
// Every credential in storage order.
utils::Result<std::vector<LoginCredentialsRecord>> list_login_credentials(entity::Executor executor);
// Gives the new credential's id (UUID v4).
utils::Result<std::string> add_login_credentials(entity::Executor executor, const LoginCredentialsDto& dto);
// Rewrites every field (an absent one clears it); an unknown id: "id 不存在".
utils::Result<void> update_login_credentials(entity::Executor executor, const std::string& id,
                                             const LoginCredentialsDto& dto);
// Deletes the credential, detaches the SSH sessions that named it (their auth type stays) and logs
// ("login_credentials", id), also for an unknown id. Run it inside a transaction.
utils::Result<void> delete_login_credentials(entity::Executor executor, const std::string& id);

// ---- commands ----

class LoginCredentialsService {
 public:
  explicit LoginCredentialsService(db::Handle db);

  utils::Result<std::vector<LoginCredentialsRecord>> login_credentials_list() const;
  utils::Result<std::string> login_credentials_add(const LoginCredentialsDto& dto) const;
  utils::Result<void> login_credentials_upd(const std::string& id, const LoginCredentialsDto& dto) const;
  utils::Result<void> login_credentials_del(const std::string& id) const;
  utils::Result<std::optional<LoginCredentialsRecord>> login_credentials_find_by_id(const std::string& id) const;

 private:
  db::Handle db_;
};

}  // namespace service
