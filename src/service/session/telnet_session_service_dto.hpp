#pragma once
// The Telnet session form the UI saves, and one stored Telnet session as the edit form and the
// Telnet terminal see it (the proxy password in clear text there).
#include <cstdint>
#include <optional>
#include <string>

#include "module/dto/proxy_type.hpp"
#include "module/dto/proxy_type_json.hpp"
#include "service/session/session_service_dto.hpp"
#include "utils/json/json.hpp"

namespace service {

struct TelnetSessionDto {
  std::string session_name;
  std::string group_name;
  std::string host;
  std::uint16_t port = 0;
  // Checked as a number of milliseconds and then dropped: a Telnet row keeps no time-out.
  std::optional<std::uint32_t> connect_timeout;
  std::optional<std::int16_t> order;
  std::int16_t type = 0;
  module::StoredProxyType proxy_type;

  bool operator==(const TelnetSessionDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using D = TelnetSessionDto;
    return utils::json::record("TelnetSessionDto", field("sessionName", &D::session_name),
                               field("groupName", &D::group_name), field("host", &D::host), field("port", &D::port),
                               field("connectTimeout", &D::connect_timeout), field("order", &D::order),
                               field("type", &D::type), field("proxyType", &D::proxy_type));
  }
};

// The node part of a Telnet form: name, group, order and type; never an icon or a temp flag.
SessionDto telnet_dto_to_session_dto(const TelnetSessionDto& dto);

struct TelnetSessionVO {
  std::string session_id;
  std::string session_name;
  std::int16_t type = 0;
  std::optional<std::int16_t> order;
  std::optional<std::string> icon;
  std::optional<std::string> group_name;
  std::string ip;
  std::uint16_t port = 0;
  module::StoredProxyType proxy_type;

  bool operator==(const TelnetSessionVO&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using V = TelnetSessionVO;
    return utils::json::record("TelnetSessionVO", field("sessionId", &V::session_id),
                               field("sessionName", &V::session_name), field("type", &V::type),
                               field("order", &V::order), field("icon", &V::icon), field("groupName", &V::group_name),
                               field("ip", &V::ip), field("port", &V::port), field("proxyType", &V::proxy_type));
  }
};

}  // namespace service
