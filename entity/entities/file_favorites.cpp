#include "entity/entities/file_favorites.hpp"

namespace entity::entities::file_favorites {

const Form& after_delete(const Form& form) { return hooks::logged_after_delete(form); }

}  // namespace entity::entities::file_favorites
