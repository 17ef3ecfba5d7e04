/*
 * Compile-time checks on the record's mapping; nothing here runs.
 */
#include "entity/entities/base_setup.hpp"

namespace entity::entities::base_setup {

// Nine leaves out `sync_type`, which has no member.
static_assert(Info<Model>::size == 9);
static_assert(!ReadableJson<Model>, "the record is only ever written as JSON");

}  // namespace entity::entities::base_setup
