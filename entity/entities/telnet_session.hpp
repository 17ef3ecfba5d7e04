#pragma once
// `telnet_session`: the Telnet details of a node, with the proxy columns (stored codes of
// module::ProxyType, written as given; `proxy_pwd` as the session services hand it over). The
// table's `connect_timeout` is not mapped: never written, kept by updates.
#include <cstdint>
#include <optional>
#include <string>

#include "entity/entities/session.hpp"
#include "entity/entity.hpp"

namespace entity::entities::telnet_session {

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
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_pwd;
  std::optional<std::string> jump_host_id;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("telnet_session",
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
                        column("proxy_username", &Model::proxy_username).key("proxyUsername"),
                        column("proxy_pwd", &Model::proxy_pwd).key("proxyPwd").secret(),
                        column("jump_host_id", &Model::jump_host_id).key("jumpHostId"),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

inline constexpr auto belongs_to_session = belongs_to(&Model::session_id, &session::Model::id);

std::string serialize_telnet_session_model(const Model& model);
std::expected<Model, std::string> deserialize_telnet_session_model(utils::json::Reader& reader);

}  // namespace entity::entities::telnet_session
