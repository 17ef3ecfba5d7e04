#pragma once
// `ssh_session`: the SSH details of a node: where the server is, how it is reached (the proxy
// columns hold the stored codes of module::ProxyType), how the user logs in and the connection
// options. Field order, not the schema's column order, drives inserts and the JSON keys
// (`keepaliveMax` before `keepaliveInterval`).
//
// Stored as given: the model neither encrypts nor decrypts `pwd`, `private_key` or `proxy_pwd`
// (the session services do), and checks no code. The table's `private_key_files`, `passphrase`
// and `need_input_passphrase` are not mapped: never written, left as they are by updates.
// `tty_type` is optional here but NOT NULL in the schema: an insert without it is refused.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "entity/entities/session.hpp"
#include "entity/entity.hpp"
#include "module/dto/ssh_param_json.hpp"

namespace entity::entities::ssh_session {

struct Model {
  std::string id;
  std::string session_id;
  std::int32_t proxy_type = 0;
  std::optional<std::string> jump_host_id;
  std::optional<std::string> tty_type;
  std::string ip;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> pwd;
  std::optional<std::string> http_proxy_host;
  std::optional<std::int32_t> http_proxy_port;
  std::optional<std::string> socket_proxy_host;
  std::optional<std::uint32_t> socket_proxy_port;
  std::optional<std::string> proxy_username;
  std::optional<std::string> proxy_pwd;
  std::int32_t auth_type = 0;
  std::optional<nlohmann::ordered_json> forwards;
  bool x11 = false;
  bool agent_forward = false;
  std::optional<std::uint32_t> inactivity_timeout;
  std::optional<std::uint16_t> keepalive_max;
  std::optional<std::uint32_t> keepalive_interval;
  std::optional<std::string> login_shell;
  std::optional<std::string> private_key;
  std::optional<bool> interactive;
  std::optional<std::string> login_credentials_id;
  std::optional<bool> reuse_session;
  std::optional<bool> monitor_enabled;
  std::optional<bool> init_shell_enabled;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("ssh_session",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("session_id", &Model::session_id).key("sessionId"),
                        column("proxy_type", &Model::proxy_type).key("proxyType"),
                        column("jump_host_id", &Model::jump_host_id).key("jumpHostId"),
                        column("tty_type", &Model::tty_type).key("ttyType"),
                        column("ip", &Model::ip),
                        column("port", &Model::port),
                        column("username", &Model::username),
                        column("pwd", &Model::pwd).secret(),
                        column("http_proxy_host", &Model::http_proxy_host).key("httpProxyHost"),
                        column("http_proxy_port", &Model::http_proxy_port).key("httpProxyPort"),
                        column("socket_proxy_host", &Model::socket_proxy_host).key("socketProxyHost"),
                        column("socket_proxy_port", &Model::socket_proxy_port).key("socketProxyPort"),
                        column("proxy_username", &Model::proxy_username).key("proxyUsername"),
                        column("proxy_pwd", &Model::proxy_pwd).key("proxyPwd").secret(),
                        column("auth_type", &Model::auth_type).key("authType"),
                        column("forwards", &Model::forwards),
                        column("x11", &Model::x11),
                        column("agent_forward", &Model::agent_forward).key("agentForward"),
                        column("inactivity_timeout", &Model::inactivity_timeout).key("inactivityTimeout"),
                        column("keepalive_max", &Model::keepalive_max).key("keepaliveMax"),
                        column("keepalive_interval", &Model::keepalive_interval).key("keepaliveInterval"),
                        column("login_shell", &Model::login_shell).key("loginShell"),
                        column("private_key", &Model::private_key).key("privateKey").secret(),
                        column("interactive", &Model::interactive),
                        column("login_credentials_id", &Model::login_credentials_id).key("loginCredentialsId"),
                        column("reuse_session", &Model::reuse_session).key("reuseSession"),
                        column("monitor_enabled", &Model::monitor_enabled).key("monitorEnabled"),
                        column("init_shell_enabled", &Model::init_shell_enabled).key("initShellEnabled"),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

inline constexpr auto belongs_to_session = belongs_to(&Model::session_id, &session::Model::id);

void ssh_session_serialize(const Model& model, std::string& out);
std::expected<Model, std::string> ssh_session_deserialize(utils::json::Reader& reader);
// The 1-based row of a JSON key, or nullopt for a key to skip.
std::optional<std::size_t> ssh_session_model_field_id(std::string_view key);

// The private key record that `private_key` holds once decrypted: {"context", "passphrase"}.
std::expected<module::PrivateKey, std::string> deserialize_private_key(utils::json::Reader& reader);
// The whole text as one PrivateKey; only white space may follow it.
std::expected<module::PrivateKey, std::string> parse_private_key_json(std::string_view text);

}  // namespace entity::entities::ssh_session
