#pragma once
// Small vocabularies shared by several areas, with the integer codes they are stored and sent as.
#include <cstdint>

#include "utils/error.hpp"

namespace module {

// How an SSH login proves the user's identity; the position of a variant is its code.
enum class AuthType : std::uint8_t {
  Pwd = 0,
  PublicKey = 1,
  KeyboardInteractive = 2,
  LOGIN_CREDENTIALS = 3,  // a saved login credential supplies user name and secret
};

// Codes of the `session.type` column.
enum class SessionType : std::int16_t {
  Ssh = 0,
  Redis = 1,
  Sftp = 2,
  LocalShell = 3,
  Telnet = 4,
  Docker = 5,
  Rdp = 6,
};

// Codes of the group `type` column.
enum class GroupType : std::int16_t {
  Session = 1,
  ShortcutCmd = 2,
  Env = 3,
};

// A stored or received `auth_type`; anything outside 0..3, negatives included, fails with
// "Invalid AuthType value".
utils::Result<AuthType> auth_type_from_i32(std::int64_t code);

constexpr std::int32_t auth_type_code(AuthType type) { return static_cast<std::int32_t>(type); }

}  // namespace module
