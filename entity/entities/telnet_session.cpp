#include "entity/entities/telnet_session.hpp"

namespace entity::entities::telnet_session {

std::string serialize_telnet_session_model(const Model& model) { return to_json_text(model); }

std::expected<Model, std::string> deserialize_telnet_session_model(utils::json::Reader& reader) {
  return read_json<Model>(reader);
}

}  // namespace entity::entities::telnet_session
