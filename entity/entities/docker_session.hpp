#pragma once
// `docker_session`: where a Docker Engine's API listens and how it is reached (proxy columns with
// the stored codes of module::ProxyType; no columns for proxy credentials). `port` is 16-bit
// unsigned in the model and in JSON alike, so every stored port survives an export and import.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "entity/entities/session.hpp"
#include "entity/entity.hpp"

namespace entity::entities::docker_session {

struct Model {
  std::string id;
  std::string session_id;
  std::string ip;
  std::uint16_t port = 0;
  std::int32_t proxy_type = 0;
  std::optional<std::string> http_proxy_host;
  std::optional<std::int32_t> http_proxy_port;
  std::optional<std::string> socket_proxy_host;
  std::optional<std::uint32_t> socket_proxy_port;
  std::optional<std::string> jump_host_id;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("docker_session",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("session_id", &Model::session_id).key("sessionId"),
                        column("ip", &Model::ip),
                        column("port", &Model::port),
                        column("proxy_type", &Model::proxy_type).key("proxyType"),
                        column("http_proxy_host", &Model::http_proxy_host).key("httpProxyHost"),
                        column("http_proxy_port", &Model::http_proxy_port).key("httpProxyPort"),
                        column("socket_proxy_host", &Model::socket_proxy_host).key("socketProxyHost"),
                        column("socket_proxy_port", &Model::socket_proxy_port).key("socketProxyPort"),
                        column("jump_host_id", &Model::jump_host_id).key("jumpHostId"),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

inline constexpr auto belongs_to_session = belongs_to(&Model::session_id, &session::Model::id);

void docker_session_serialize(const Model& model, std::string& out);
std::expected<Model, std::string> docker_session_deserialize(utils::json::Reader& reader);

}  // namespace entity::entities::docker_session
