#pragma once
// One group to seed with a fixed id (the UI's built-in environment group, say).
#include <cstdint>
#include <string>

#include "utils/json/json.hpp"

namespace service {

struct AddDefaultGroupDto {
  std::string id;
  std::string name;
  std::int16_t type = 0;

  bool operator==(const AddDefaultGroupDto&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Add_Default_Group_Dto", field("id", &AddDefaultGroupDto::id),
                               field("name", &AddDefaultGroupDto::name), field("type", &AddDefaultGroupDto::type));
  }
};

}  // namespace service
