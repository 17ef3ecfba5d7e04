#pragma once
// The context of the real executable (it alone links the generated asset table).
#include "shell/builder.hpp"
#include "utils/error.hpp"

namespace entry {

utils::Result<shell::Context> produce_application_context();

}  // namespace entry
