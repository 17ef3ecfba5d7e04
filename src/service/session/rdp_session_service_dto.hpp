#pragma once
// The RDP session form the UI saves, and one stored RDP session as the edit form and the launch
// see it. `password` is the UI's ciphertext in both, stored and returned exactly as received; the
// debug forms mask it.
#include <cstdint>
#include <optional>
#include <string>

#include "service/session/session_service_dto.hpp"
#include "utils/json/json.hpp"

namespace service {

struct RdpSessionDto {
  // Read so the UI may send its whole form back; never used.
  std::optional<std::string> session_id;
  std::string session_name;
  std::string group_name;
  std::optional<std::string> icon;
  std::optional<bool> temp;
  std::int16_t type = 0;
  std::optional<std::int16_t> order;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::uint16_t> width;
  std::optional<std::uint16_t> height;
  std::optional<bool> fullscreen;
  std::optional<bool> share_drives;
  std::optional<bool> share_com_ports;
  std::optional<bool> share_printers;
  std::optional<bool> share_clipboard;
  std::optional<std::int32_t> audio_output_mode;
  std::optional<std::int32_t> microphone_mode;
  std::optional<std::int32_t> keyboard_hook_mode;
  std::optional<bool> auto_reconnect;

  bool operator==(const RdpSessionDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using D = RdpSessionDto;
    return utils::json::record(
        "RdpSessionDto", field("sessionId", &D::session_id), field("sessionName", &D::session_name),
        field("groupName", &D::group_name), field("icon", &D::icon), field("temp", &D::temp),
        field("type", &D::type), field("order", &D::order), field("host", &D::host), field("port", &D::port),
        field("username", &D::username), field("password", &D::password).secret(), field("width", &D::width),
        field("height", &D::height), field("fullscreen", &D::fullscreen), field("shareDrives", &D::share_drives),
        field("shareComPorts", &D::share_com_ports), field("sharePrinters", &D::share_printers),
        field("shareClipboard", &D::share_clipboard), field("audioOutputMode", &D::audio_output_mode),
        field("microphoneMode", &D::microphone_mode), field("keyboardHookMode", &D::keyboard_hook_mode),
        field("autoReconnect", &D::auto_reconnect));
  }
};

// The node part of an RDP session form.
SessionDto rdp_dto_to_session_dto(const RdpSessionDto& dto);

struct RdpSessionVO {
  std::string session_id;
  std::string session_name;
  std::int16_t type = 0;
  std::optional<std::int16_t> order;
  std::optional<std::string> icon;
  std::optional<std::string> group_name;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::uint16_t> width;
  std::optional<std::uint16_t> height;
  bool fullscreen = false;
  bool share_drives = false;
  bool share_com_ports = false;
  bool share_printers = false;
  bool share_clipboard = true;
  std::int32_t audio_output_mode = 0;
  std::int32_t microphone_mode = 0;
  std::int32_t keyboard_hook_mode = 2;
  bool auto_reconnect = true;

  bool operator==(const RdpSessionVO&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using V = RdpSessionVO;
    return utils::json::record(
        "RdpSessionVO", field("sessionId", &V::session_id), field("sessionName", &V::session_name),
        field("type", &V::type), field("order", &V::order), field("icon", &V::icon),
        field("groupName", &V::group_name), field("host", &V::host), field("port", &V::port),
        field("username", &V::username), field("password", &V::password).secret(), field("width", &V::width),
        field("height", &V::height), field("fullscreen", &V::fullscreen), field("shareDrives", &V::share_drives),
        field("shareComPorts", &V::share_com_ports), field("sharePrinters", &V::share_printers),
        field("shareClipboard", &V::share_clipboard), field("audioOutputMode", &V::audio_output_mode),
        field("microphoneMode", &V::microphone_mode), field("keyboardHookMode", &V::keyboard_hook_mode),
        field("autoReconnect", &V::auto_reconnect));
  }
};

}  // namespace service
