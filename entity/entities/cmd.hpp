#pragma once
// `cmd`: the command dictionary behind completion, one row per command word, top-level (`p_cmd`
// absent) or a sub-command of the command whose `cmd` text `p_cmd` holds. No time columns, no JSON
// form of its own. `options` is stored unchanged; read_options() takes it as option entries.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "entity/entity.hpp"
#include "utils/json/json.hpp"

namespace entity::entities::cmd {

struct Model {
  std::string id;
  std::optional<std::string> p_cmd;
  std::optional<std::string> desc;
  std::string cmd;
  std::optional<nlohmann::ordered_json> options;

  bool operator==(const Model&) const = default;

  static constexpr auto entity_table() {
    return table<Model>("cmd",
                        KeyKind::Text,
                        JsonForm::None,
                        column("id", &Model::id),
                        column("p_cmd", &Model::p_cmd),
                        column("desc", &Model::desc),
                        column("cmd", &Model::cmd),
                        column("options", &Model::options));
  }
};

using Form = EditableForm<Model>;

// One option of a command: an object {names, desc, defaultValue} or an array of those three.
struct COption {
  std::vector<std::string> names;
  std::optional<std::string> desc;
  std::optional<std::string> default_value;

  bool operator==(const COption&) const = default;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("COption",
                               field("names", &COption::names),
                               field("desc", &COption::desc),
                               field("defaultValue", &COption::default_value));
  }
};

// The command's options as entries: none when `options` is absent; a value that is not an array
// of option entries fails with the reader's message.
utils::Result<std::vector<COption>> read_options(const Model& model);

}  // namespace entity::entities::cmd
