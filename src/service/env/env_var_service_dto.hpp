#pragma once
// The environment-variable form the UI saves (its group named by name, not id), and one variable
// as the edit form reads it back.
#include <cstdint>
#include <optional>
#include <string>

#include "utils/json/json.hpp"

namespace service {

struct EnvVarDto {
  std::string var_name;
  // The environment group's name; a name no environment group has yet creates one.
  std::string group;
  std::optional<std::string> init_value;
  std::optional<std::int16_t> order;

  bool operator==(const EnvVarDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Env_Var_Dto", field("varName", &EnvVarDto::var_name), field("group", &EnvVarDto::group),
                               field("initValue", &EnvVarDto::init_value), field("order", &EnvVarDto::order));
  }
};

struct EnvVarVO {
  std::string id;
  std::string var_name;
  std::string group;  // the group's name
  std::optional<std::string> init_value;
  std::optional<std::int16_t> order;

  bool operator==(const EnvVarVO&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("EnvVarVO", field("id", &EnvVarVO::id), field("varName", &EnvVarVO::var_name),
                               field("group", &EnvVarVO::group), field("initValue", &EnvVarVO::init_value),
                               field("order", &EnvVarVO::order));
  }
};

}  // namespace service
