#include "entity/entities/rdp_session.hpp"

namespace entity::entities::rdp_session {

Model after_save(Model model, bool insert) { return hooks::logged_after_save(std::move(model), insert); }

void rdp_session_serialize(const Model& model, std::string& out) { write_json(model, out); }

std::expected<Model, std::string> deserialize_rdp_session_model(utils::json::Reader& reader) {
  return read_json<Model>(reader);
}

std::optional<std::size_t> rdp_session_model_field_id(std::string_view key) { return json_field_id<Model>(key); }

}  // namespace entity::entities::rdp_session
