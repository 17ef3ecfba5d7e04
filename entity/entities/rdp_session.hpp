#pragma once
// `rdp_session`: the Remote Desktop details of a node. The schema's defaults (the four sharing and
// screen switches false, clipboard and auto-reconnect true, audio and microphone 0, keyboard hook
// 2) apply only to slots left not set on insert; the JSON form requires all of them.
// `password` is stored encrypted as given and masked in the debug form.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "entity/entities/session.hpp"
#include "entity/entity.hpp"

namespace entity::entities::rdp_session {

struct Model {
  std::string id;
  std::string session_id;
  std::string ip;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::uint16_t> width;
  std::optional<std::uint16_t> height;
  bool fullscreen = false;
  bool share_drives = false;
  bool share_com_ports = false;
  bool share_printers = false;
  bool share_clipboard = false;
  std::int32_t audio_output_mode = 0;
  std::int32_t microphone_mode = 0;
  std::int32_t keyboard_hook_mode = 0;
  bool auto_reconnect = false;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("rdp_session",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("session_id", &Model::session_id).key("sessionId"),
                        column("ip", &Model::ip),
                        column("port", &Model::port),
                        column("username", &Model::username),
                        column("password", &Model::password).secret(),
                        column("width", &Model::width),
                        column("height", &Model::height),
                        column("fullscreen", &Model::fullscreen),
                        column("share_drives", &Model::share_drives).key("shareDrives"),
                        column("share_com_ports", &Model::share_com_ports).key("shareComPorts"),
                        column("share_printers", &Model::share_printers).key("sharePrinters"),
                        column("share_clipboard", &Model::share_clipboard).key("shareClipboard"),
                        column("audio_output_mode", &Model::audio_output_mode).key("audioOutputMode"),
                        column("microphone_mode", &Model::microphone_mode).key("microphoneMode"),
                        column("keyboard_hook_mode", &Model::keyboard_hook_mode).key("keyboardHookMode"),
                        column("auto_reconnect", &Model::auto_reconnect).key("autoReconnect"),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

inline constexpr auto belongs_to_session = belongs_to(&Model::session_id, &session::Model::id);

// Logs the save (password masked) and notifies that data changed.
Model after_save(Model model, bool insert);

void rdp_session_serialize(const Model& model, std::string& out);
std::expected<Model, std::string> deserialize_rdp_session_model(utils::json::Reader& reader);
// The 1-based row of a JSON key, or nullopt for a key to skip.
std::optional<std::size_t> rdp_session_model_field_id(std::string_view key);

}  // namespace entity::entities::rdp_session
