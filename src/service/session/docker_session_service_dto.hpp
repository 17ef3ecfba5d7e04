#pragma once
// The Docker-host session form the UI saves, and one stored Docker-host session as the edit form
// sees it. A Docker-host row has no columns for proxy credentials: `auth` is dropped on save and
// never comes back.
#include <cstdint>
#include <optional>
#include <string>

#include "module/dto/proxy_type.hpp"
#include "module/dto/proxy_type_json.hpp"
#include "service/session/session_service_dto.hpp"
#include "utils/json/json.hpp"

namespace service {

struct DockerSessionDto {
  std::string session_name;
  std::string group_name;
  module::StoredProxyType proxy_type;
  std::string ip;
  // The whole port range: synchronised rows carry ports above 32767 too.
  std::uint16_t port = 0;
  std::optional<std::int16_t> order;
  std::optional<std::string> icon;
  std::optional<bool> temp;
  std::int16_t type = 0;

  bool operator==(const DockerSessionDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using D = DockerSessionDto;
    return utils::json::record("DockerSessionDto", field("sessionName", &D::session_name),
                               field("groupName", &D::group_name), field("proxyType", &D::proxy_type),
                               field("ip", &D::ip), field("port", &D::port), field("order", &D::order),
                               field("icon", &D::icon), field("temp", &D::temp), field("type", &D::type));
  }
};

// The node part of a Docker-host form: all six node fields.
SessionDto docker_dto_to_session_dto(const DockerSessionDto& dto);

struct DockerSessionVO {
  std::string session_id;
  std::string session_name;
  std::int16_t type = 0;
  std::optional<std::int16_t> order;
  std::string ip;
  std::uint16_t port = 0;
  std::optional<std::string> icon;
  std::optional<std::string> group_name;
  module::StoredProxyType proxy_type;

  bool operator==(const DockerSessionVO&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using V = DockerSessionVO;
    return utils::json::record("DockerSessionVO", field("sessionId", &V::session_id),
                               field("sessionName", &V::session_name), field("type", &V::type),
                               field("order", &V::order), field("ip", &V::ip), field("port", &V::port),
                               field("icon", &V::icon), field("groupName", &V::group_name),
                               field("proxyType", &V::proxy_type));
  }
};

}  // namespace service
