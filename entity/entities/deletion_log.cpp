#include "entity/entities/deletion_log.hpp"

namespace entity::entities::deletion_log {

Model after_save(Model model, bool insert) { return hooks::logged_after_save(std::move(model), insert); }

}  // namespace entity::entities::deletion_log
