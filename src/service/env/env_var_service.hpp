#pragma once
// Environment variables: named values filed under environment groups (`group` rows of type Env),
// and their lookup by name in the active group, from which the UI fills shortcut-command
// parameters. The back end substitutes nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "entity/entities/env_var.hpp"
#include "service/config/config_service.hpp"
#include "service/db/handle.hpp"
#include "service/env/env_var_service_dto.hpp"
#include "utils/error.hpp"

namespace service {

using EnvVarRecord = entity::entities::env_var::Model;

// The refusal of a variable saved without an environment (an empty group name).
inline constexpr std::string_view kNoEnvironmentText = "环境不能为空";

class EnvVarService {
 public:
  // The active group comes from `config`.
  EnvVarService(db::Handle db, std::shared_ptr<const ConfigService> config);

  // Each writer runs in one transaction (the group found or created, then the variable; or the
  // delete and its deletion-log entry) and notifies after the commit.
  //
  // Gives the new variable's id. Names need not be unique. Both writers refuse an empty group name
  // with kNoEnvironmentText before anything is written.
  utils::Result<std::string> env_var_add(const EnvVarDto& dto) const;
  // Rewrites group, name, value and order (absent ones cleared). Unknown id: "None of the records
  // are updated", and no group is left behind.
  utils::Result<void> env_var_upd(const std::string& id, const EnvVarDto& dto) const;
  // Logs ("env_var", id) also when no row had the id.
  utils::Result<void> env_var_del(const std::string& id) const;

  // The variables of a group (exactly `group_id`) whose names hold `name` (a LIKE pattern between
  // "%"s: case-sensitive, its own wildcards live); absent filters keep everything. Ordered by
  // `order` (none first), then newest first.
  utils::Result<std::vector<EnvVarRecord>> env_var_find(const std::optional<std::string>& group_id,
                                                        const std::optional<std::string>& name) const;
  // None when the variable or its group is gone.
  utils::Result<std::optional<EnvVarVO>> env_var_find_by_id(const std::string& id) const;
  // One member per distinct name, in first-asked order: the value the name has in the active
  // group, or null (not there, no value, or no active group at all).
  utils::Result<nlohmann::ordered_json> env_var_match_var(const std::vector<std::string>& vars) const;

 private:
  db::Handle db_;
  std::shared_ptr<const ConfigService> config_;
};

}  // namespace service
