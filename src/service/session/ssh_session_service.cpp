#include "service/session/ssh_session_service.hpp"

#include <fmt/format.h>

#include "build_settings.hpp"
#include "entity/frame/notifier.hpp"
#include "entity/frame/ops.hpp"
#include "entity/frame/query.hpp"
#include "module/enums.hpp"
#include "service/session/login_credentials_service.hpp"
#include "service/session/session_service.hpp"
#include "service/session/session_service_support.hpp"
#include "utils/aes_utils.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {

namespace {

constexpr std::string_view kTarget = "Norvik::service::ssh_session_service";
constexpr std::string_view kStoredTtyType = "1";
constexpr std::int32_t kLoginCredentialsAuth = module::auth_type_code(module::AuthType::LOGIN_CREDENTIALS);

using Row = SshSessionRecord;
using Form = entity::EditableForm<Row>;

utils::DateTime now() { return utils::time::system_clock().now(); }

std::string ssh_row_missing(const std::string& id) { return fmt::format("ssh session[{}]不存在", id); }

utils::Result<std::optional<Row>> first_ssh_row(entity::Executor executor, const std::string& session_id) {
  // One row per node in the data model; with several, the first the database returns is used.
  return entity::Select<Row>().where(entity::eq(&Row::session_id, session_id)).one(executor);
}

// Every column the form owns, from the DTO; an absent value is written as NULL.
void fill_row(Form& form, const SshSessionDto& dto) {
  session_support::set_route_columns<Row>(form, proxy_type_to_stored_columns(dto.proxy_type));
  form.set(&Row::tty_type, std::optional<std::string>(kStoredTtyType));
  form.set(&Row::ip, dto.ip);
  form.set(&Row::port, dto.port);
  form.set(&Row::username, dto.username);
  form.set(&Row::pwd, dto.pwd);
  form.set(&Row::private_key, dto.private_key);
  form.set(&Row::auth_type, dto.auth_type);
  form.set(&Row::forwards, dto.forwards);
  form.set(&Row::x11, dto.x11);
  form.set(&Row::agent_forward, dto.agent_forward);
  form.set(&Row::interactive, dto.interactive);
  form.set(&Row::reuse_session, dto.reuse_session);
  form.set(&Row::monitor_enabled, std::optional<bool>(dto.monitor_enabled));
  form.set(&Row::init_shell_enabled, std::optional<bool>(dto.init_shell_enabled));
  form.set(&Row::inactivity_timeout, dto.inactivity_timeout);
  form.set(&Row::keepalive_max, dto.keepalive_max);
  form.set(&Row::keepalive_interval, dto.keepalive_interval);
  form.set(&Row::login_shell, dto.login_shell);
  form.set(&Row::login_credentials_id, dto.login_credentials_id);
}

// Row and node, in this order; none when the session has no SSH row.
utils::Result<std::optional<SshSessionVO>> lookup(entity::Executor executor, const std::string& session_id,
                                                  bool apply_credential) {
  auto found = first_ssh_row(executor, session_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<SshSessionVO>();
  Row& row = **found;

  auto node = get_session_node(executor, session_id);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!*node) return utils::fail(fmt::format("session[{}]不存在", session_id));

  SshSessionVO vo;
  vo.session_id = session_id;
  vo.session_name = std::move((*node)->session_name);
  vo.group_name = std::move((*node)->group_name);
  vo.username = std::move(row.username);
  vo.pwd = std::move(row.pwd);
  vo.private_key = std::move(row.private_key);
  vo.interactive = row.interactive;
  vo.auth_type = row.auth_type;

  if (apply_credential && row.auth_type == kLoginCredentialsAuth) {
    if (!row.login_credentials_id || row.login_credentials_id->empty())
      return utils::fail(std::string(kCredentialMissingText));
    auto credential = find_login_credentials_by_id(executor, *row.login_credentials_id);
    if (!credential) return std::unexpected(std::move(credential.error()));
    if (!*credential) return utils::fail(std::string(kCredentialMissingText));
    vo.username = std::move((*credential)->username);
    vo.pwd = std::move((*credential)->pwd);
    vo.private_key = std::move((*credential)->private_key);
    vo.interactive = (*credential)->interactive;
    vo.auth_type = (*credential)->auth_type;
  }

  vo.monitor_enabled = row.monitor_enabled.value_or(true);
  vo.init_shell_enabled = row.init_shell_enabled.value_or(true);
  auto route = stored_columns_to_proxy_type(row.proxy_type, row.http_proxy_host, row.http_proxy_port,
                                            row.socket_proxy_host, row.socket_proxy_port, row.jump_host_id,
                                            row.proxy_username, row.proxy_pwd);
  if (!route) return std::unexpected(std::move(route.error()));
  vo.proxy_type = std::move(*route);
  vo.jump_host_id = std::move(row.jump_host_id);
  vo.tty_type = std::move(row.tty_type);
  vo.ip = std::move(row.ip);
  vo.port = row.port;
  vo.forwards = std::move(row.forwards);
  vo.x11 = row.x11;
  vo.agent_forward = row.agent_forward;
  vo.inactivity_timeout = row.inactivity_timeout;
  vo.keepalive_max = row.keepalive_max;
  vo.keepalive_interval = row.keepalive_interval;
  vo.login_shell = std::move(row.login_shell);
  vo.login_credentials_id = std::move(row.login_credentials_id);
  vo.reuse_session = row.reuse_session;
  return std::optional<SshSessionVO>(std::move(vo));
}

utils::Result<SshSessionVO> required_lookup(entity::Executor executor, const std::string& session_id,
                                            bool apply_credential) {
  auto found = lookup(executor, session_id, apply_credential);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return utils::fail(ssh_row_missing(session_id));
  return std::move(**found);
}

template <class F>
auto on_database(const db::Handle& handle, F&& work) -> std::invoke_result_t<F&, entity::Executor> {
  using R = std::invoke_result_t<F&, entity::Executor>;
  auto db = handle.get();
  if (!db) return R(std::unexpected(std::move(db.error())));
  return work(entity::Executor(**db));
}

}  // namespace

// ---- operations ----

utils::Result<std::string> add_ssh_session(entity::Executor executor, const SshSessionDto& dto) {
  auto node_id = create_session_node(executor, ssh_dto_to_session_dto(dto));
  if (!node_id) return node_id;
  auto form = Form::new_form();
  form.set(&Row::id, utils::new_uuid_v4());
  form.set(&Row::session_id, *node_id);
  fill_row(form, dto);
  form.set(&Row::created_at, now());
  if (auto inserted = entity::insert_plain(executor, form); !inserted) return std::unexpected(std::move(inserted.error()));
  return node_id;
}

utils::Result<SshSessionRecord> update_ssh_session(entity::Executor executor, const std::string& session_id,
                                                   const SshSessionDto& dto) {
  utils::log::info(kTarget, "ssh upd");
  if (auto node = update_session_node(executor, session_id, ssh_dto_to_session_dto(dto)); !node)
    return std::unexpected(std::move(node.error()));
  auto found = first_ssh_row(executor, session_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return utils::fail(ssh_row_missing(session_id));
  auto form = Form::new_form();
  form.set(&Row::id, (*found)->id);
  form.set(&Row::session_id, session_id);
  fill_row(form, dto);
  form.set(&Row::updated_at, std::optional<utils::DateTime>(now()));
  if (auto changed = entity::update_plain(executor, form); !changed) return std::unexpected(std::move(changed.error()));
  auto stored = entity::find_by_id<Row>(executor, (*found)->id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return utils::fail(ssh_row_missing(session_id));
  return std::move(**stored);
}

utils::Result<SshSessionVO> find_ssh_session(entity::Executor executor, const std::string& session_id) {
  return required_lookup(executor, session_id, false);
}

utils::Result<SshSessionVO> get_ssh_connect_params(entity::Executor executor, const std::string& session_id) {
  return required_lookup(executor, session_id, true);
}

utils::Result<std::optional<nlohmann::ordered_json>> get_port_forward_list(entity::Executor executor,
                                                                          const std::string& session_id) {
  auto found = first_ssh_row(executor, session_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return utils::fail(ssh_row_missing(session_id));
  return std::move((*found)->forwards);
}

utils::Result<void> change_ssh_password(entity::Executor executor, const std::string& session_id,
                                        std::string_view pwd) {
  auto form = Form::new_form();
  form.set(&Row::pwd, std::optional<std::string>(encrypt_session_secret(pwd)));
  // Stamped, so synchronisation carries the new password instead of keeping the old one.
  form.set(&Row::updated_at, std::optional<utils::DateTime>(now()));
  auto changed = entity::update_where(executor, form, entity::eq(&Row::session_id, session_id));
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

SshSessionRecordSource::SshSessionRecordSource(db::Handle db) : db_(db) {}

utils::Result<std::optional<service::ssh::StoredSshConnectParams>> SshSessionRecordSource::get_ssh_connect_params(
    const std::string& session_id) {
  auto found = on_database(db_, [&](entity::Executor executor) { return lookup(executor, session_id, true); });
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<service::ssh::StoredSshConnectParams>();
  SshSessionVO& vo = **found;
  service::ssh::StoredSshConnectParams params;
  params.ip = std::move(vo.ip);
  params.port = vo.port;
  params.username = std::move(vo.username);
  params.pwd = std::move(vo.pwd);
  params.private_key = std::move(vo.private_key);
  params.auth_type = vo.auth_type;
  params.proxy_type = std::move(vo.proxy_type);
  params.keepalive_interval = vo.keepalive_interval;
  params.inactivity_timeout = vo.inactivity_timeout;
  params.keepalive_max = vo.keepalive_max;
  params.login_shell = std::move(vo.login_shell);
  params.x11 = vo.x11;
  params.reuse_session = vo.reuse_session;
  return std::optional<service::ssh::StoredSshConnectParams>(std::move(params));
}

utils::Result<std::optional<service::ssh::StoredLoginCredential>> SshSessionRecordSource::find_login_credential(
    const std::string& id) {
  auto found = on_database(db_, [&](entity::Executor executor) { return find_login_credentials_by_id(executor, id); });
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<service::ssh::StoredLoginCredential>();
  service::ssh::StoredLoginCredential credential;
  credential.username = std::move((*found)->username);
  credential.auth_type = (*found)->auth_type;
  credential.pwd = std::move((*found)->pwd);
  credential.private_key = std::move((*found)->private_key);
  return std::optional<service::ssh::StoredLoginCredential>(std::move(credential));
}

// ---- commands ----

SshSessionService::SshSessionService(db::Handle db) : db_(db) {}

utils::Result<std::string> SshSessionService::ssh_session_add(const SshSessionDto& dto) const {
  auto id = db_.in_transaction(
      [&](utils::sqlite::Transaction& transaction) { return add_ssh_session(transaction, dto); });
  if (id) entity::notify_data_changed();
  return id;
}

utils::Result<SshSessionRecord> SshSessionService::ssh_session_upd(const std::string& session_id, const SshSessionDto& dto) const {
  auto row = db_.in_transaction(
      [&](utils::sqlite::Transaction& transaction) { return update_ssh_session(transaction, session_id, dto); });
  if (row) entity::notify_data_changed();
  return row;
}

utils::Result<SshSessionVO> SshSessionService::ssh_session_get_ssh_connect_params(const std::string& session_id) const {
  return on_database(db_, [&](entity::Executor executor) { return get_ssh_connect_params(executor, session_id); });
}

std::string SshSessionService::ssh_session_encrypt(std::string_view plaintext) const { return encrypt_session_secret(plaintext); }

utils::Result<std::string> SshSessionService::ssh_session_decrypt(std::string_view ciphertext) const {
  auto clear = utils::aes_decrypt_text(build_settings::kSessionSecretKey, ciphertext);
  // One fixed text: neither the token nor what a wrong key made of it reaches the UI or the log.
  if (!clear) return utils::fail(std::string(kDecryptFailedText));
  return clear;
}

utils::Result<void> SshSessionService::ssh_change_pwd(const std::string& session_id, std::string_view pwd) const {
  auto changed =
      on_database(db_, [&](entity::Executor executor) { return change_ssh_password(executor, session_id, pwd); });
  if (changed) entity::notify_data_changed();
  return changed;
}

utils::Result<SshSessionVO> SshSessionService::ssh_session_find(const std::string& session_id) const {
  return on_database(db_, [&](entity::Executor executor) { return find_ssh_session(executor, session_id); });
}

utils::Result<std::optional<nlohmann::ordered_json>> SshSessionService::ssh_session_get_port_forward_list(const std::string& session_id) const {
  return on_database(db_, [&](entity::Executor executor) { return get_port_forward_list(executor, session_id); });
}

SessionDto ssh_dto_to_session_dto(const SshSessionDto& dto) {
  return SessionDto{dto.session_name, dto.group_name, dto.type, dto.order, dto.icon, dto.temp};
}

}  // namespace service
