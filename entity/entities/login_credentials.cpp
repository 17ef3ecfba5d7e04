#include "entity/entities/login_credentials.hpp"

namespace entity::entities::login_credentials {

static_assert(Info<Model>::size == 9);

}  // namespace entity::entities::login_credentials
