#include "entity/entities/local_shell_session.hpp"

namespace entity::entities::local_shell_session {

const Form& after_delete(const Form& form) { return hooks::logged_after_delete(form); }

void serialize_local_shell_session_model(const Model& model, std::string& out) { write_json(model, out); }

std::expected<Model, std::string> deserialize_local_shell_session_model(utils::json::Reader& reader) {
  return read_json<Model>(reader);
}

std::optional<std::size_t> local_shell_model_field_id(std::string_view key) { return json_field_id<Model>(key); }

}  // namespace entity::entities::local_shell_session
