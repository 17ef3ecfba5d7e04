#pragma once
// The ordered migration list. Position decides the order of application, never the name: several
// names sort differently from where they stand, so the list is never sorted.
#include <vector>

#include "migration/migration.hpp"

namespace migration {

struct Migrator {
  // A fresh copy of the whole list, in application order.
  static std::vector<Migration> migrations();
};

}  // namespace migration
