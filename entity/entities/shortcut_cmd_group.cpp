#include "entity/entities/shortcut_cmd_group.hpp"

namespace entity::entities::shortcut_cmd_group {

static_assert(Info<Model>::size == 5);

}  // namespace entity::entities::shortcut_cmd_group
