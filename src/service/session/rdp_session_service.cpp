#include "service/session/rdp_session_service.hpp"

#include <fmt/format.h>

#include <utility>

#include "build_settings.hpp"
#include "entity/entity.hpp"
#include "service/session/session_service.hpp"
#include "service/session/session_service_support.hpp"
#include "utils/aes_utils.hpp"

namespace service {
namespace {

using Row = RdpSessionRecord;
using Form = entity::entities::rdp_session::Form;

std::string missing_row_text(const std::string& session_id) { return fmt::format("rdp session[{}]不存在", session_id); }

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

}  // namespace

SessionDto rdp_dto_to_session_dto(const RdpSessionDto& dto) { return session_support::node_dto_of(dto); }

utils::Result<RdpSessionVO> get_rdp_session(entity::Executor executor, const std::string& session_id) {
  auto found = session_support::find_row_and_node<Row>(executor, session_id, missing_row_text);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [r, n] = *found;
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

RdpSessionService::RdpSessionService(db::Handle db, std::shared_ptr<RdpLauncher> launcher)
    : db_(db), launcher_(std::move(launcher)) {}

utils::Result<std::string> RdpSessionService::rdp_session_add(const RdpSessionDto& dto) const {
  return session_support::add_node_and_row<Row>(db_, rdp_dto_to_session_dto(dto), [&](Form& form) {
    form.set(&Row::updated_at, std::nullopt);
    set_target(form, dto);
    set_options(form, dto, true);
  });
}

utils::Result<RdpSessionRecord> RdpSessionService::rdp_session_upd(const std::string& session_id, const RdpSessionDto& dto) const {
  return session_support::upd_node_and_row<Row>(db_, 
      session_id, rdp_dto_to_session_dto(dto), missing_row_text, [&](Form& form) {
        set_target(form, dto);
        set_options(form, dto, false);
      });
}

utils::Result<RdpSessionVO> RdpSessionService::rdp_session_find(const std::string& session_id) const {
  return session_support::find_on(db_, session_id, get_rdp_session);
}

utils::Result<void> RdpSessionService::rdp_session_run(const std::string& session_id) const {
  auto session = rdp_session_find(session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  // A value that does not decrypt (another key, damaged, never encrypted) launches without the
  // credential step; saying why would only describe the secret.
  std::optional<std::string> password;
  if (session->password && !session->password->empty()) {
    auto clear = utils::aes_decrypt_text(build_settings::kSessionSecretKey, *session->password);
    if (clear) password = std::move(*clear);
  }
  return launcher_->launch(*session, password);
}

utils::Result<void> RdpSessionService::rdp_session_delete(const std::string& id) const {
  return session_support::delete_rows_and_notify<Row>(db_, entity::eq(&Row::id, id));
}

utils::Result<void> RdpSessionService::rdp_session_delete_batch(const std::vector<std::string>& ids) const {
  return session_support::delete_rows_and_notify<Row>(db_, entity::in(&Row::id, ids));
}

utils::Result<void> RdpSessionService::rdp_session_delete_by_session_id(const std::string& session_id) const {
  return session_support::delete_rows_and_notify<Row>(db_, entity::eq(&Row::session_id, session_id));
}

}  // namespace service
