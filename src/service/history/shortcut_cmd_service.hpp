#pragma once
// Shortcut commands: saved command texts filed under groups of type ShortcutCmd through link rows.
// Every write runs in one transaction and notifies after the commit.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "entity/entities/shortcut_cmd.hpp"
#include "entity/entities/shortcut_cmd_group.hpp"
#include "module/dto/shortcut_cmd.hpp"
#include "service/db/handle.hpp"
#include "utils/error.hpp"

namespace service {

using ShortcutCmdRecord = entity::entities::shortcut_cmd::Model;
using ShortcutCmdLink = entity::entities::shortcut_cmd_group::Model;

struct ShortcutCmdWithLinks {
  ShortcutCmdRecord cmd;
  std::vector<ShortcutCmdLink> links;
};

// [[command, [link, …]], …] as the UI reads it.
nlohmann::ordered_json to_reply(const std::vector<ShortcutCmdWithLinks>& found);

class ShortcutCmdService {
 public:
  explicit ShortcutCmdService(db::Handle db);

  // The row (absent optionals stored as NULL), then a link per group name, created when missing.
  utils::Result<std::string> add(const module::Shortcut_Cmd_Dto& dto) const;
  // Rewrites every editable field and relinks. Unknown id: "None of the records are updated".
  utils::Result<std::string> update(const std::string& id, const module::Shortcut_Cmd_Dto& dto) const;
  // The commands of one group (only their links to it), or of all with "-1"; `name` narrows to
  // names or texts holding it (a LIKE word, its wildcards live). Ordered by `order` (none first),
  // then newest first, then id.
  utils::Result<std::vector<ShortcutCmdWithLinks>> find(const std::optional<std::string>& group_id,
                                                        const std::optional<std::string>& name) const;
  // "快捷命令id 不存在" when there is none.
  utils::Result<module::ShortcutCmdDto> find_by_id(const std::string& id) const;
  // The row, its links and a deletion-log entry (written also for an unknown id); groups stay.
  utils::Result<void> remove(const std::string& id) const;

 private:
  db::Handle db_;
};

}  // namespace service
