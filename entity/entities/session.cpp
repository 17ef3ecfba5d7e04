#include "entity/entities/session.hpp"

namespace entity::entities::session {

void serialize_session_model(const Model& model, std::string& out) { write_json(model, out); }

std::expected<Model, std::string> deserialize_session_model(utils::json::Reader& reader) {
  return read_json<Model>(reader);
}

}  // namespace entity::entities::session
