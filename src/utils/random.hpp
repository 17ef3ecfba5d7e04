#pragma once
#include <string>

namespace utils {

// 32 lowercase hexadecimal characters from 16 bytes of the cryptographically secure generator.
// Used as X11 authentication cookies, so it must never fall back to a weak source: a failing
// generator throws std::runtime_error.
std::string random_hex_id();

}  // namespace utils
