#include "entity/entities/env_var.hpp"

namespace entity::entities::env_var {

Model after_save(Model model, bool insert) { return hooks::logged_after_save(std::move(model), insert); }

}  // namespace entity::entities::env_var
