#include "entity/entities/docker_session.hpp"

namespace entity::entities::docker_session {

void docker_session_serialize(const Model& model, std::string& out) { write_json(model, out); }

std::expected<Model, std::string> docker_session_deserialize(utils::json::Reader& reader) {
  return read_json<Model>(reader);
}

}  // namespace entity::entities::docker_session
