#include "service/history/shortcut_cmd_service.hpp"

#include <algorithm>

#include "core/ssh/exec.hpp"
#include "entity/entities/relations.hpp"
#include "entity/entity.hpp"
#include "module/enums.hpp"
#include "service/session/deletion_log_service.hpp"
#include "service/session/group_service.hpp"
#include "service/session/session_service.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {
namespace {

using Cmd = ShortcutCmdRecord;
using Link = ShortcutCmdLink;

constexpr std::string_view kTarget = "Norvik::service::shortcut_cmd_service";
constexpr std::string_view kMissingIdText = "快捷命令id 不存在";
constexpr std::string_view kAllGroups = "-1";
constexpr auto kShortcutGroupType = static_cast<std::int16_t>(module::GroupType::ShortcutCmd);

utils::DateTime now() { return utils::time::system_clock().now(); }

void fill(entity::EditableForm<Cmd>& form, const module::Shortcut_Cmd_Dto& dto) {
  // Every optional is set, absent ones to NULL, so no column default ever applies.
  form.set(&Cmd::name, dto.name)
      .set(&Cmd::desc, dto.desc)
      .set(&Cmd::cmd, dto.cmd)
      .set(&Cmd::order, dto.order)
      .set(&Cmd::args, dto.args)
      .set(&Cmd::source_url, dto.source_url);
}

// One link per listed name, in list order; a missing group is created. Names go in unchanged.
utils::Result<void> link_groups(utils::sqlite::Transaction& tx, const std::string& cmd_id,
                                const std::optional<std::vector<std::string>>& groups) {
  if (!groups || groups->empty()) return {};
  std::vector<entity::EditableForm<Link>> links;
  links.reserve(groups->size());
  for (const auto& name : *groups) {
    auto found = find_group(tx, name, kShortcutGroupType);
    if (!found) return std::unexpected(std::move(found.error()));
    std::string group_id;
    if (*found) {
      group_id = (*found)->id;
    } else {
      auto created = create_group(tx, name, kShortcutGroupType);
      if (!created) return std::unexpected(std::move(created.error()));
      group_id = std::move(*created);
    }
    auto link = entity::EditableForm<Link>::new_form();
    link.set(&Link::id, utils::new_uuid_v4())
        .set(&Link::group_id, std::move(group_id))
        .set(&Link::shortcut_cmd_id, cmd_id)
        .set(&Link::created_at, now());
    links.push_back(std::move(link));
  }
  auto inserted = entity::insert_many<Link>(tx, links);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

// None first, then ascending order; newest first by instant (synchronised rows carry other time
// texts); then id.
bool listed_before(const ShortcutCmdWithLinks& a, const ShortcutCmdWithLinks& b) {
  if (a.cmd.order != b.cmd.order) {
    if (!a.cmd.order) return true;
    if (!b.cmd.order) return false;
    return *a.cmd.order < *b.cmd.order;
  }
  if (a.cmd.created_at != b.cmd.created_at) return a.cmd.created_at > b.cmd.created_at;
  return a.cmd.id < b.cmd.id;
}

}  // namespace

nlohmann::ordered_json to_reply(const std::vector<ShortcutCmdWithLinks>& found) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& entry : found) {
    auto links = nlohmann::ordered_json::array();
    for (const auto& link : entry.links) links.push_back(utils::json::to_value(link));
    out.push_back(nlohmann::ordered_json::array({utils::json::to_value(entry.cmd), std::move(links)}));
  }
  return out;
}

ShortcutCmdService::ShortcutCmdService(db::Handle db) : db_(db) {}

utils::Result<std::string> ShortcutCmdService::add(const module::Shortcut_Cmd_Dto& dto) const {
  auto added = db_.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<std::string> {
    std::string id = utils::new_uuid_v4();
    auto form = entity::EditableForm<Cmd>::new_form();
    form.set(&Cmd::id, id).set(&Cmd::created_at, now());
    fill(form, dto);
    if (auto inserted = entity::insert_plain(tx, form); !inserted) return std::unexpected(std::move(inserted.error()));
    if (auto linked = link_groups(tx, id, dto.groups); !linked) return std::unexpected(std::move(linked.error()));
    return id;
  });
  if (added) entity::notify_data_changed();
  return added;
}

utils::Result<std::string> ShortcutCmdService::update(const std::string& id, const module::Shortcut_Cmd_Dto& dto) const {
  auto updated = db_.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<std::string> {
    auto form = entity::EditableForm<Cmd>::new_form();
    form.set(&Cmd::id, id).set(&Cmd::updated_at, std::optional<utils::DateTime>(now()));
    fill(form, dto);
    auto changed = entity::update_plain(tx, form);
    if (!changed) return std::unexpected(std::move(changed.error()));
    if (*changed == 0) return utils::fail(std::string(kNoRecordUpdatedText));
    if (auto removed = entity::delete_where<Link>(tx, entity::eq(&Link::shortcut_cmd_id, id)); !removed)
      return std::unexpected(std::move(removed.error()));
    if (auto linked = link_groups(tx, id, dto.groups); !linked) return std::unexpected(std::move(linked.error()));
    return id;
  });
  if (updated) entity::notify_data_changed();
  return updated;
}

utils::Result<std::vector<ShortcutCmdWithLinks>> ShortcutCmdService::find(const std::optional<std::string>& group_id,
                                                                          const std::optional<std::string>& name) const {
  utils::log::info(kTarget, "shortcut_cmd select group_id:[{}]  name:[{}]", core::ssh::optional_text_form(group_id),
                   core::ssh::optional_text_form(name));
  if (!group_id) return utils::fail("group_id is empty");
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));

  auto select = entity::Select<Cmd>().columns_of<Link>("link_").left_join(entity::entities::shortcut_cmd::has_many_groups);
  if (name) {
    const std::string pattern = "%" + *name + "%";
    select.where(entity::like(&Cmd::name, pattern) || entity::like(&Cmd::cmd, pattern));
  }
  if (*group_id != kAllGroups) select.where(entity::eq(&Link::group_id, *group_id));

  std::vector<ShortcutCmdWithLinks> found;
  auto walked = select.each_row(**db, [&](const entity::Row& row) -> utils::Result<void> {
    auto cmd = row.record<Cmd>();
    if (!cmd) return std::unexpected(std::move(cmd.error()));
    auto at = std::find_if(found.begin(), found.end(), [&](const auto& e) { return e.cmd.id == cmd->id; });
    if (at == found.end()) {
      found.push_back({std::move(*cmd), {}});
      at = std::prev(found.end());
    }
    // A command without links comes once from the outer join with every link column NULL.
    if (auto link = row.optional_record<Link>("link_")) at->links.push_back(std::move(*link));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::stable_sort(found.begin(), found.end(), listed_before);
  return found;
}

utils::Result<module::ShortcutCmdDto> ShortcutCmdService::find_by_id(const std::string& id) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  auto row = entity::find_by_id<Cmd>(**db, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return utils::fail(std::string(kMissingIdText));
  auto links = entity::Select<Link>().where(entity::eq(&Link::shortcut_cmd_id, id)).all(**db);
  if (!links) return std::unexpected(std::move(links.error()));
  std::vector<std::string> ids;
  for (const auto& link : *links) ids.push_back(link.group_id);
  auto groups = find_groups_by_ids(**db, ids);
  if (!groups) return std::unexpected(std::move(groups.error()));
  std::vector<std::string> names;
  for (const auto& group : *groups) names.push_back(group.name);
  auto& cmd = **row;
  return module::ShortcutCmdDto{.id = id,
                                .name = std::move(cmd.name),
                                .desc = std::move(cmd.desc),
                                .cmd = std::move(cmd.cmd),
                                .args = std::move(cmd.args),
                                .order = cmd.order,
                                .match_args = std::nullopt,
                                .groups = std::move(names),
                                .source_url = std::move(cmd.source_url)};
}

utils::Result<void> ShortcutCmdService::remove(const std::string& id) const {
  auto removed = db_.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<void> {
    if (auto done = entity::delete_where<Cmd>(tx, entity::eq(&Cmd::id, id)); !done)
      return std::unexpected(std::move(done.error()));
    if (auto done = entity::delete_where<Link>(tx, entity::eq(&Link::shortcut_cmd_id, id)); !done)
      return std::unexpected(std::move(done.error()));
    if (auto logged = create_deletion_log(tx, deleted_entity::shortcut_cmd, id); !logged)
      return std::unexpected(std::move(logged.error()));
    return {};
  });
  if (removed) entity::notify_data_changed();
  return removed;
}

}  // namespace service
