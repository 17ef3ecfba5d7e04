#include "main/startup/startup.hpp"
