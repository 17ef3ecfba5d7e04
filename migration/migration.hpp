#pragma once
// A migration is data: its recorded name and the statements of `up` and `down`, in issue order.
#include <string>
#include <vector>

#include "migration/schema.hpp"

namespace migration {

struct Migration {
  std::string name;
  std::vector<SchemaStatement> up;
  std::vector<SchemaStatement> down;
};

}  // namespace migration
