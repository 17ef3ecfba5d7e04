#include "entity/entities/port_forwarding.hpp"

namespace entity::entities::port_forwarding {

std::string serialize_port_forwarding_model(const Model& model) { return to_json_text(model); }

std::expected<Model, std::string> deserialize_port_forwarding_model(utils::json::Reader& reader) {
  return read_json<Model>(reader);
}

}  // namespace entity::entities::port_forwarding
