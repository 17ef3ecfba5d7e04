#include "entity/entities/shortcut_cmd.hpp"

namespace entity::entities::shortcut_cmd {

static_assert(Info<Model>::size == 9);

}  // namespace entity::entities::shortcut_cmd
