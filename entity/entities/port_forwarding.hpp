#pragma once
// `port_forwarding`: the saved forwarding rules of SSH nodes. The one table with a real foreign
// key: an insert for an unknown session is refused ("FOREIGN KEY constraint failed"), and deleting
// the session removes its rules in the same statement. Both time columns default to
// CURRENT_TIMESTAMP, so `updated_at` not set on insert reads back as SQLite's UTC text of now.
#include <cstdint>
#include <optional>
#include <string>

#include "entity/entities/session.hpp"
#include "entity/entity.hpp"

namespace entity::entities::port_forwarding {

struct Model {
  std::string id;
  std::string session_id;
  std::int16_t forward_type = 0;  // 1 local, 2 remote, 3 dynamic; stored as given
  std::int16_t status = 0;        // 1 on, 0 off
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> target_host;
  std::optional<std::uint16_t> target_port;
  std::optional<std::string> description;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("port_forwarding",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("session_id", &Model::session_id).key("sessionId"),
                        column("forward_type", &Model::forward_type).key("forwardType"),
                        column("status", &Model::status),
                        column("host", &Model::host),
                        column("port", &Model::port),
                        column("target_host", &Model::target_host).key("targetHost"),
                        column("target_port", &Model::target_port).key("targetPort"),
                        column("description", &Model::description),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

inline constexpr auto belongs_to_session = belongs_to(&Model::session_id, &session::Model::id);

std::string serialize_port_forwarding_model(const Model& model);
std::expected<Model, std::string> deserialize_port_forwarding_model(utils::json::Reader& reader);

}  // namespace entity::entities::port_forwarding
