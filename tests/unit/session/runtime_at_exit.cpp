// See runtime_at_exit.hpp: the pool threads end before this executable exits.
#include "unit/runtime_at_exit.hpp"
