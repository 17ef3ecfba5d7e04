#include "entity/entities/history_cmd.hpp"

namespace entity::entities::history_cmd {

static_assert(Info<Model>::size == 5 && Info<Model>::auto_increment);

}  // namespace entity::entities::history_cmd
