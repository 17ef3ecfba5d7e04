#include "entity/entities/ssh_session.hpp"

namespace entity::entities::ssh_session {

void ssh_session_serialize(const Model& model, std::string& out) { write_json(model, out); }

std::expected<Model, std::string> ssh_session_deserialize(utils::json::Reader& reader) {
  return read_json<Model>(reader);
}

std::optional<std::size_t> ssh_session_model_field_id(std::string_view key) { return json_field_id<Model>(key); }

std::expected<module::PrivateKey, std::string> deserialize_private_key(utils::json::Reader& reader) {
  return utils::json::read_value<module::PrivateKey>(reader);
}

std::expected<module::PrivateKey, std::string> parse_private_key_json(std::string_view text) {
  return module::parse_private_key_json(text);
}

}  // namespace entity::entities::ssh_session
