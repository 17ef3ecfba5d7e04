#include "entity/entities/group.hpp"

namespace entity::entities::group {

Model after_save(Model model, bool insert) { return hooks::logged_after_save(std::move(model), insert); }

void serialize_group_model(const Model& model, std::string& out) { write_json(model, out); }

std::expected<Model, std::string> deserialize_group_model(utils::json::Reader& reader) {
  return read_json<Model>(reader);
}

}  // namespace entity::entities::group
