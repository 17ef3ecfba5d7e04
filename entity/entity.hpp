#pragma once
// The entity frame in one include: declarations, records, editable forms, selects, writes, hooks,
// JSON and debug forms, and the data-changed notifier. Each table's model is in
// entity/entities/<table>.hpp.
#include "entity/frame/executor.hpp"
#include "entity/frame/form.hpp"
#include "entity/frame/hooks.hpp"
#include "entity/frame/json.hpp"
#include "entity/frame/kinds.hpp"
#include "entity/frame/notifier.hpp"
#include "entity/frame/ops.hpp"
#include "entity/frame/query.hpp"
#include "entity/frame/relation.hpp"
#include "entity/frame/row.hpp"
#include "entity/frame/statements.hpp"
#include "entity/frame/table.hpp"
#include "entity/frame/value.hpp"
