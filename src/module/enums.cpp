#include "module/enums.hpp"

namespace module {

utils::Result<AuthType> auth_type_from_i32(std::int64_t code) {
  // Compared as an unsigned number, so every negative code is out of range as well.
  if (static_cast<std::uint64_t>(code) > 3) return utils::fail("Invalid AuthType value");
  return static_cast<AuthType>(code);
}

}  // namespace module
