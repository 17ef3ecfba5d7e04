#include "service/session/login_credentials_service.hpp"

#include "entity/entities/ssh_session.hpp"
#include "entity/frame/notifier.hpp"
#include "entity/frame/ops.hpp"
#include "entity/frame/query.hpp"
#include "service/session/deletion_log_service.hpp"
#include "service/session/session_service_support.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {

namespace {

using Credential = LoginCredentialsRecord;
using Form = entity::EditableForm<Credential>;
using SshRow = entity::entities::ssh_session::Model;

utils::DateTime now() { return utils::time::system_clock().now(); }

void fill(Form& form, const LoginCredentialsDto& dto) {
  form.set(&Credential::name, dto.name);
  form.set(&Credential::pwd, dto.pwd);
  form.set(&Credential::private_key, dto.private_key);
  form.set(&Credential::username, dto.username);
  form.set(&Credential::interactive, dto.interactive);
  form.set(&Credential::auth_type, dto.auth_type);
}

}  // namespace

utils::Result<std::optional<LoginCredentialsRecord>> find_login_credentials_by_id(entity::Executor executor,
                                                                                 const std::string& id) {
  return entity::find_by_id<Credential>(executor, id);
}

utils::Result<std::vector<LoginCredentialsRecord>> list_login_credentials(entity::Executor executor) {
  return entity::Select<Credential>().all(executor);
}

utils::Result<std::string> add_login_credentials(entity::Executor executor, const LoginCredentialsDto& dto) {
  auto form = Form::new_form();
  std::string id = utils::new_uuid_v4();
  form.set(&Credential::id, id);
  fill(form, dto);
  form.set(&Credential::created_at, now());
  auto inserted = entity::insert_plain(executor, form);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return id;
}

utils::Result<void> update_login_credentials(entity::Executor executor, const std::string& id,
                                             const LoginCredentialsDto& dto) {
  auto found = find_login_credentials_by_id(executor, id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return utils::fail(std::string(kCredentialIdMissingText));
  auto form = Form::new_form();
  form.set(&Credential::id, id);
  fill(form, dto);
  form.set(&Credential::updated_at, std::optional<utils::DateTime>(now()));
  auto changed = entity::update_plain(executor, form);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

utils::Result<void> delete_login_credentials(entity::Executor executor, const std::string& id) {
  if (auto removed = entity::delete_where<Credential>(executor, entity::eq(&Credential::id, id)); !removed)
    return std::unexpected(std::move(removed.error()));
  // One statement for every session that named it; their auth type and stamps are left alone.
  auto detach = entity::EditableForm<SshRow>::new_form();
  detach.set(&SshRow::login_credentials_id, std::optional<std::string>());
  if (auto detached = entity::update_where(executor, detach, entity::eq(&SshRow::login_credentials_id, id)); !detached)
    return std::unexpected(std::move(detached.error()));
  if (auto logged = create_deletion_log(executor, deleted_entity::login_credentials, id); !logged)
    return std::unexpected(std::move(logged.error()));
  return {};
}

// ---- commands ----

LoginCredentialsService::LoginCredentialsService(db::Handle db) : db_(db) {}

utils::Result<std::vector<LoginCredentialsRecord>> LoginCredentialsService::login_credentials_list() const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  return list_login_credentials(**db);
}

utils::Result<std::string> LoginCredentialsService::login_credentials_add(const LoginCredentialsDto& dto) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  auto id = add_login_credentials(**db, dto);
  if (id) entity::notify_data_changed();
  return id;
}

utils::Result<void> LoginCredentialsService::login_credentials_upd(const std::string& id, const LoginCredentialsDto& dto) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  auto updated = update_login_credentials(**db, id, dto);
  if (updated) entity::notify_data_changed();
  return updated;
}

utils::Result<void> LoginCredentialsService::login_credentials_del(const std::string& id) const {
  auto deleted = db_.in_transaction(
      [&](utils::sqlite::Transaction& transaction) { return delete_login_credentials(transaction, id); });
  if (deleted) entity::notify_data_changed();
  return deleted;
}

utils::Result<std::optional<LoginCredentialsRecord>> LoginCredentialsService::login_credentials_find_by_id(const std::string& id) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  return find_login_credentials_by_id(**db, id);
}

}  // namespace service
