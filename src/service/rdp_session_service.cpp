#include "service/rdp_session_service.hpp"

#include <fmt/format.h>

#include <utility>

#include "build_settings.hpp"
#include "entity/entity.hpp"
#include "service/session_service.hpp"
#include "service/session_service_support.hpp"
#include "utils/aes_utils.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {
namespace {

using Row = RdpSessionRecord;
using Form = entity::entities::rdp_session::Form;

std::string missing_row_text(const std::string& session_id) { return fmt::format("rdp session[{}]不存在", session_id); }

utils::Result<std::optional<Row>> first_row(entity::Executor executor, const std::string& session_id) {
  return entity::Select<Row>().where(entity::eq(&Row::session_id, session_id)).one(executor);
}

// The columns every save writes, absent values as NULL.
void set_target(Form& form, const RdpSessionDto& dto) {
  form.set(&Row::ip, dto.host)
      .set(&Row::port, dto.port)
      .set(&Row::username, dto.username)
      .set(&Row::password, dto.password)
      .set(&Row::width, dto.width)
      .set(&Row::height, dto.height);
}

// Sets the slot when the form gave a value; otherwise writes `fallback`, or (no fallback) leaves
// the stored value alone.
template <class T>
void set_option(Form& form, T Row::*member, const std::optional<T>& given, std::optional<T> fallback) {
  if (given)
    form.set(member, *given);
  else if (fallback)
    form.set(member, *fallback);
}

void set_options(Form& form, const RdpSessionDto& dto, bool with_defaults) {
  auto fallback = [with_defaults](auto value) {
    return with_defaults ? std::optional(value) : std::nullopt;
  };
  set_option(form, &Row::fullscreen, dto.fullscreen, fallback(false));
  set_option(form, &Row::share_drives, dto.share_drives, fallback(false));
  set_option(form, &Row::share_com_ports, dto.share_com_ports, fallback(false));
  set_option(form, &Row::share_printers, dto.share_printers, fallback(false));
  set_option(form, &Row::share_clipboard, dto.share_clipboard, fallback(true));
  set_option(form, &Row::audio_output_mode, dto.audio_output_mode, fallback(std::int32_t{0}));
  set_option(form, &Row::microphone_mode, dto.microphone_mode, fallback(std::int32_t{0}));
  set_option(form, &Row::keyboard_hook_mode, dto.keyboard_hook_mode, fallback(std::int32_t{2}));
  set_option(form, &Row::auto_reconnect, dto.auto_reconnect, fallback(true));
}

utils::Result<void> delete_rows(const entity::Condition& condition) {
  auto db = session_support::database();
  if (!db) return std::unexpected(std::move(db.error()));
  auto removed = entity::delete_where<Row>(**db, condition);
  if (!removed) return std::unexpected(std::move(removed.error()));
  entity::notify_data_changed();
  return {};
}

}  // namespace

SessionDto rdp_dto_to_session_dto(const RdpSessionDto& dto) {
  return SessionDto{.session_name = dto.session_name,
                    .group_name = dto.group_name,
                    .type = dto.type,
                    .order = dto.order,
                    .icon = dto.icon,
                    .temp = dto.temp};
}

utils::Result<RdpSessionVO> get_rdp_session(entity::Executor executor, const std::string& session_id) {
  auto row = first_row(executor, session_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return utils::fail(missing_row_text(session_id));
  auto node = get_session_node(executor, session_id);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!*node) return utils::fail(fmt::format("session[{}]不存在", session_id));
  Row& r = **row;
  SessionNodeVO& n = **node;
  return RdpSessionVO{.session_id = session_id,
                      .session_name = std::move(n.session_name).value_or(""),
                      .type = n.type,
                      .order = n.order,
                      .icon = std::move(n.icon),
                      .group_name = std::move(n.group_name),
                      .host = std::move(r.ip),
                      .port = r.port,
                      .username = std::move(r.username),
                      .password = std::move(r.password),
                      .width = r.width,
                      .height = r.height,
                      .fullscreen = r.fullscreen,
                      .share_drives = r.share_drives,
                      .share_com_ports = r.share_com_ports,
                      .share_printers = r.share_printers,
                      .share_clipboard = r.share_clipboard,
                      .audio_output_mode = r.audio_output_mode,
                      .microphone_mode = r.microphone_mode,
                      .keyboard_hook_mode = r.keyboard_hook_mode,
                      .auto_reconnect = r.auto_reconnect};
}

utils::Result<std::string> rdp_session_add(const RdpSessionDto& dto) {
  auto added = session_support::in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<std::string> {
    auto node = create_session_node(tx, rdp_dto_to_session_dto(dto));
    if (!node) return std::unexpected(std::move(node.error()));
    Form form = Form::new_form();
    form.set(&Row::id, utils::new_uuid_v4())
        .set(&Row::session_id, std::move(*node))
        .set(&Row::created_at, utils::time::system_clock().now())
        .set(&Row::updated_at, std::nullopt);
    set_target(form, dto);
    set_options(form, dto, true);
    auto row = entity::insert(tx, form);
    if (!row) return std::unexpected(std::move(row.error()));
    return std::move(row->id);
  });
  if (added) entity::notify_data_changed();
  return added;
}

utils::Result<RdpSessionRecord> rdp_session_upd(const std::string& session_id, const RdpSessionDto& dto) {
  auto updated = session_support::in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<Row> {
    if (auto node = update_session_node(tx, session_id, rdp_dto_to_session_dto(dto)); !node)
      return std::unexpected(std::move(node.error()));
    auto row = first_row(tx, session_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return utils::fail(missing_row_text(session_id));
    Form form = Form::from_record(std::move(**row));
    set_target(form, dto);
    set_options(form, dto, false);
    form.set(&Row::updated_at, utils::time::system_clock().now());
    return entity::update(tx, form);
  });
  if (updated) entity::notify_data_changed();
  return updated;
}

utils::Result<RdpSessionVO> rdp_session_find(const std::string& session_id) {
  auto db = session_support::database();
  if (!db) return std::unexpected(std::move(db.error()));
  return get_rdp_session(**db, session_id);
}

utils::Result<void> rdp_session_run(const std::string& session_id, RdpLauncher& launcher) {
  auto session = rdp_session_find(session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  // A value that does not decrypt (another key, damaged, never encrypted) launches without the
  // credential step; saying why would only describe the secret.
  std::optional<std::string> password;
  if (session->password && !session->password->empty()) {
    auto clear = utils::aes_decrypt_text(build_settings::kSessionSecretKey, *session->password);
    if (clear) password = std::move(*clear);
  }
  return launcher.launch(*session, password);
}

utils::Result<void> rdp_session_delete(const std::string& id) { return delete_rows(entity::eq(&Row::id, id)); }

utils::Result<void> rdp_session_delete_batch(const std::vector<std::string>& ids) {
  return delete_rows(entity::in(&Row::id, ids));
}

utils::Result<void> rdp_session_delete_by_session_id(const std::string& session_id) {
  return delete_rows(entity::eq(&Row::session_id, session_id));
}

}  // namespace service
