#pragma once
// The SSH session form the UI saves, and one stored SSH session as connect code and the UI see it.
// Both carry secrets (in their stored, encrypted form, except the proxy password of the view):
// never log them; their debug forms mask every secret.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "module/dto/proxy_type.hpp"
#include "module/dto/proxy_type_json.hpp"
#include "service/session/session_service_dto.hpp"
#include "utils/json/json.hpp"

namespace service {

struct SshSessionDto {
  std::string session_name;
  std::string group_name;
  module::StoredProxyType proxy_type;
  // Not stored: the jump host comes from `proxy_type` alone.
  std::optional<std::string> jump_host_id;
  // Not stored: the row's terminal type is always "1".
  std::optional<std::string> tty_type;
  std::string ip;
  std::uint16_t port = 0;
  std::optional<std::int16_t> order;
  std::optional<std::string> icon;
  std::optional<bool> temp;
  std::optional<std::string> username;
  // Both already encrypted by the UI; stored as received.
  std::optional<std::string> pwd;
  std::optional<std::string> private_key;
  std::optional<bool> interactive;
  std::optional<nlohmann::ordered_json> forwards;
  bool x11 = false;
  bool agent_forward = false;
  std::optional<std::uint32_t> inactivity_timeout;
  std::optional<std::uint16_t> keepalive_max;
  std::optional<std::uint32_t> keepalive_interval;
  bool monitor_enabled = false;
  bool init_shell_enabled = false;
  std::int32_t auth_type = 0;
  std::int16_t type = 0;
  std::optional<std::string> login_shell;
  std::optional<std::string> login_credentials_id;
  std::optional<bool> reuse_session;

  bool operator==(const SshSessionDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using D = SshSessionDto;
    return utils::json::record(
        "SshSessionDto", field("sessionName", &D::session_name), field("groupName", &D::group_name),
        field("proxyType", &D::proxy_type), field("jumpHostId", &D::jump_host_id), field("ttyType", &D::tty_type),
        field("ip", &D::ip), field("port", &D::port), field("order", &D::order), field("icon", &D::icon),
        field("temp", &D::temp), field("username", &D::username), field("pwd", &D::pwd).secret(),
        field("privateKey", &D::private_key).secret(), field("interactive", &D::interactive),
        field("forwards", &D::forwards), field("x11", &D::x11), field("agentForward", &D::agent_forward),
        field("inactivityTimeout", &D::inactivity_timeout), field("keepaliveMax", &D::keepalive_max),
        field("keepaliveInterval", &D::keepalive_interval), field("monitorEnabled", &D::monitor_enabled),
        field("initShellEnabled", &D::init_shell_enabled), field("authType", &D::auth_type), field("type", &D::type),
        field("loginShell", &D::login_shell), field("loginCredentialsId", &D::login_credentials_id),
        field("reuseSession", &D::reuse_session));
  }
};

// The node part of an SSH session form.
SessionDto ssh_dto_to_session_dto(const SshSessionDto& dto);

// One stored SSH session: its row, its node's name and group, and its proxy columns folded into one
// route. `pwd` and `private_key` stay in their stored form; the proxy password is in clear text.
struct SshSessionVO {
  std::string session_id;
  std::optional<std::string> session_name;
  module::StoredProxyType proxy_type;
  std::optional<std::string> jump_host_id;
  std::optional<std::string> tty_type;
  std::string ip;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> pwd;
  std::optional<std::string> private_key;
  std::optional<bool> interactive;
  std::int32_t auth_type = 0;
  std::optional<std::string> group_name;
  std::optional<nlohmann::ordered_json> forwards;
  bool x11 = false;
  bool agent_forward = false;
  std::optional<std::uint32_t> inactivity_timeout;
  std::optional<std::uint16_t> keepalive_max;
  std::optional<std::uint32_t> keepalive_interval;
  bool monitor_enabled = true;
  bool init_shell_enabled = true;
  std::optional<std::string> login_shell;
  std::optional<std::string> login_credentials_id;
  std::optional<bool> reuse_session;

  bool operator==(const SshSessionVO&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using V = SshSessionVO;
    return utils::json::record(
        "SshSessionVO", field("sessionId", &V::session_id), field("sessionName", &V::session_name),
        field("proxyType", &V::proxy_type), field("jumpHostId", &V::jump_host_id), field("ttyType", &V::tty_type),
        field("ip", &V::ip), field("port", &V::port), field("username", &V::username), field("pwd", &V::pwd).secret(),
        field("privateKey", &V::private_key).secret(), field("interactive", &V::interactive),
        field("authType", &V::auth_type), field("groupName", &V::group_name), field("forwards", &V::forwards),
        field("x11", &V::x11), field("agentForward", &V::agent_forward),
        field("inactivityTimeout", &V::inactivity_timeout), field("keepaliveMax", &V::keepalive_max),
        field("keepaliveInterval", &V::keepalive_interval), field("monitorEnabled", &V::monitor_enabled),
        field("initShellEnabled", &V::init_shell_enabled), field("loginShell", &V::login_shell),
        field("loginCredentialsId", &V::login_credentials_id), field("reuseSession", &V::reuse_session));
  }
};

}  // namespace service
