#pragma once
// `login_credentials`: named, reusable logins. `pwd` and `private_key` hold the encrypted texts the
// UI sends and are returned unchanged (masked in the debug form). `name`, `username` and
// `auth_type` are required here though the schema allows NULL, so one such row fails every list
// that holds it. The table's `need_input_passphrase` is not mapped.
#include <cstdint>
#include <optional>
#include <string>

#include "entity/entity.hpp"

namespace entity::entities::login_credentials {

struct Model {
  std::string id;
  std::string name;
  std::optional<std::string> pwd;
  std::optional<std::string> private_key;
  std::string username;
  std::optional<bool> interactive;
  std::uint8_t auth_type = 0;  // module::AuthType code, stored as given
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("login_credentials",
                        KeyKind::Text,
                        JsonForm::ReadWrite,
                        column("id", &Model::id),
                        column("name", &Model::name),
                        column("pwd", &Model::pwd).secret(),
                        column("private_key", &Model::private_key).key("privateKey").secret(),
                        column("username", &Model::username),
                        column("interactive", &Model::interactive),
                        column("auth_type", &Model::auth_type).key("authType"),
                        column("created_at", &Model::created_at),
                        column("updated_at", &Model::updated_at));
  }
};

using Form = EditableForm<Model>;

}  // namespace entity::entities::login_credentials
