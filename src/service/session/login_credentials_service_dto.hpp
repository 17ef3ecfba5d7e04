#pragma once
// A login credential as the UI's editor sends it. The secrets arrive encrypted by the UI and are
// stored as received; the debug form masks them.
#include <cstdint>
#include <optional>
#include <string>

#include "utils/json/json.hpp"

namespace service {

struct LoginCredentialsDto {
  std::optional<std::string> pwd;
  std::string name;
  std::optional<std::string> private_key;
  std::string username;
  std::optional<bool> interactive;
  std::uint8_t auth_type = 0;

  bool operator==(const LoginCredentialsDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    using D = LoginCredentialsDto;
    return utils::json::record("LoginCredentialsDto", field("pwd", &D::pwd).secret(), field("name", &D::name),
                               field("privateKey", &D::private_key).secret(), field("username", &D::username),
                               field("interactive", &D::interactive), field("authType", &D::auth_type));
  }
};

}  // namespace service
