#include "service/sync/sync_snapshot.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iostream>
#include <unordered_set>
#include <utility>

#include "entity/entity.hpp"
#include "service/session/deletion_log_service.hpp"

namespace service::server_service {
namespace {

namespace models = entity::entities;
using utils::log::Level;
using utils::sqlite::Transaction;

std::string deletion_key(std::string_view type, std::string_view id) {
  std::string key;
  key.reserve(type.size() + 1 + id.size());
  key.append(type).append(":").append(id);
  return key;
}

// Strictly later wins and equal keeps; a row without a change time always gives way, a record
// without one never overwrites.
bool overwrites(const std::optional<utils::DateTime>& incoming, const std::optional<utils::DateTime>& local) {
  if (!local) return true;
  return incoming && *incoming > *local;
}

template <class M>
utils::Result<std::vector<M>> all_rows(Transaction& transaction) {
  return entity::Select<M>().all(transaction);
}

// The session nodes that travel: not temporary (a NULL mark counts as not temporary).
entity::Condition not_temporary() {
  using Session = models::session::Model;
  return entity::any_of({entity::is_null(&Session::temp), entity::eq(&Session::temp, false)});
}

// Inserts the record when its row is missing; overwrites every column but the id when the record
// is newer. Plain statements: no hook runs.
template <class M>
utils::Result<void> merge_record(Transaction& transaction, const M& record) {
  auto local = entity::find_by_id<M>(transaction, record.id);
  if (!local) return std::unexpected(std::move(local.error()));
  if (!*local) {
    auto inserted = entity::insert_plain(transaction, entity::EditableForm<M>::from_record(record));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
  }
  if (!overwrites(record.updated_at, (*local)->updated_at)) return {};
  auto form = entity::EditableForm<M>::from_record(record);
  form.mark_all_as_set();
  auto updated = entity::update_plain(transaction, form);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

struct TableRule {
  std::string_view type;
  std::string_view skip;
  Level level = Level::Info;
};

template <class M>
utils::Result<void> merge_table_records(Transaction& transaction, const std::vector<M>& records,
                                        const DeletedEntities& deleted, const TableRule& rule) {
  for (const M& record : records) {
    if (!should_merge_record(deleted, rule.type, record.id, record.updated_at)) {
      utils::log::write(kServerServiceTarget, rule.level, std::string(rule.skip) + record.id);
      continue;
    }
    if (auto merged = merge_record(transaction, record); !merged) return merged;
  }
  return {};
}

template <class M>
utils::Result<void> merge_optional(Transaction& transaction, const std::optional<std::vector<M>>& records,
                                   const DeletedEntities& deleted, const TableRule& rule) {
  if (!records) return {};  // an older snapshot without the table leaves it alone
  return merge_table_records(transaction, *records, deleted, rule);
}

utils::Result<DeletedEntities> read_deleted_entities(Transaction& transaction) {
  auto rows = all_rows<models::deletion_log::Model>(transaction);
  if (!rows) return std::unexpected(std::move(rows.error()));
  DeletedEntities deleted;
  for (auto& row : *rows) deleted.insert_or_assign(deletion_key(row.entity_type, row.entity_id), row.deleted_at);
  return deleted;
}

utils::Result<void> merge_config(Transaction& transaction, const std::optional<models::config::Model>& record,
                                 const DeletedEntities& deleted) {
  using Config = models::config::Model;
  if (!record) return {};
  if (!should_merge_record(deleted, "config", record->id, record->updated_at)) return {};
  std::cout << "更新配置\n" << std::flush;
  auto local = entity::Select<Config>().one(transaction);
  if (!local) return std::unexpected(std::move(local.error()));
  if (!*local) return utils::fail(std::string(kConfigNotFound));
  if (!overwrites(record->updated_at, (*local)->updated_at)) return {};
  // The row keeps its own id; every other column follows the other machine, the sync settings
  // included.
  Config merged = *record;
  merged.id = (*local)->id;
  auto form = entity::EditableForm<Config>::from_record(std::move(merged));
  form.mark_all_as_set();
  auto updated = entity::update_plain(transaction, form);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// Points every member row of group `from` at group `to`; their change times stay.
template <class M, class T>
utils::Result<void> move_members(Transaction& transaction, T M::*group_id, const std::string& from,
                                 const std::string& to) {
  auto assignments = entity::EditableForm<M>::new_form();
  assignments.set(group_id, T(to));
  auto moved = entity::update_where(transaction, assignments, entity::eq(group_id, from));
  if (!moved) return std::unexpected(std::move(moved.error()));
  return {};
}

utils::Result<void> fold_duplicate(Transaction& transaction, const models::group::Model& duplicate,
                                   const std::string& into) {
  using Group = models::group::Model;
  utils::log::info(kServerServiceTarget, "合并重复Group");
  utils::Result<void> moved;
  switch (duplicate.type) {
    case 1:
      moved = move_members(transaction, &models::session::Model::group_id, duplicate.id, into);
      break;
    case 2:
      moved = move_members(transaction, &models::shortcut_cmd_group::Model::group_id, duplicate.id, into);
      break;
    case 3:
      moved = move_members(transaction, &models::env_var::Model::group_id, duplicate.id, into);
      break;
    default:
      break;
  }
  if (!moved) return moved;
  auto removed = entity::delete_where<Group>(transaction, entity::eq(&Group::id, duplicate.id));
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

utils::Result<void> merge_groups(Transaction& transaction, const std::vector<models::group::Model>& groups,
                                 const DeletedEntities& deleted) {
  using Group = models::group::Model;
  // A local group the snapshot itself carries is never a duplicate: folding it would leave the
  // snapshot's sessions pointing at a group just deleted.
  std::unordered_set<std::string> carried;
  for (const Group& group : groups) carried.insert(group.id);
  for (const Group& group : groups) {
    if (!should_merge_record(deleted, "group", group.id, group.updated_at)) {
      utils::log::info(kServerServiceTarget, "跳过已删除的组: {}", group.id);
      continue;
    }
    auto candidates = entity::Select<Group>()
                          .where(entity::eq(&Group::name, group.name))
                          .where(entity::eq(&Group::type, group.type))
                          .where(entity::ne(&Group::id, group.id))
                          .all(transaction);
    if (!candidates) return std::unexpected(std::move(candidates.error()));
    for (const Group& candidate : *candidates) {
      if (carried.contains(candidate.id)) continue;
      if (auto folded = fold_duplicate(transaction, candidate, group.id); !folded) return folded;
      break;  // at most one per snapshot group and merge
    }
    if (auto merged = merge_record(transaction, group); !merged) return merged;
  }
  return {};
}

// A forward travels even when its session stayed behind (temporary or gone); inserting it would
// break the foreign key at commit, and with it every later import of the same snapshot.
std::vector<models::port_forwarding::Model> forwards_with_sessions(Transaction& transaction,
                                                                   std::vector<models::port_forwarding::Model> forwards,
                                                                   const std::vector<models::session::Model>& sessions,
                                                                   const DeletedEntities& deleted,
                                                                   utils::Result<void>& status) {
  std::unordered_set<std::string> arriving;
  for (const auto& session : sessions)
    if (should_merge_record(deleted, "session", session.id, session.updated_at)) arriving.insert(session.id);
  std::vector<models::port_forwarding::Model> kept;
  kept.reserve(forwards.size());
  for (auto& forward : forwards) {
    if (!arriving.contains(forward.session_id)) {
      auto local = entity::find_by_id<models::session::Model>(transaction, forward.session_id);
      if (!local) {
        status = std::unexpected(std::move(local.error()));
        return {};
      }
      if (!*local) {
        utils::log::info(kServerServiceTarget, "跳过缺少会话的端口转发: {}", forward.id);
        continue;
      }
    }
    kept.push_back(std::move(forward));
  }
  return kept;
}

// "type:id" of every record the snapshot brings, with its change time, for the replay's check of
// records brought back after their deletion.
template <class M>
void note_records(std::unordered_map<std::string, std::optional<utils::DateTime>>& out, std::string_view type,
                  const std::vector<M>& records) {
  for (const M& record : records) out.insert_or_assign(deletion_key(type, record.id), record.updated_at);
}
template <class M>
void note_records(std::unordered_map<std::string, std::optional<utils::DateTime>>& out, std::string_view type,
                  const std::optional<std::vector<M>>& records) {
  if (records) note_records(out, type, *records);
}

using Carried = std::unordered_map<std::string, std::optional<utils::DateTime>>;

Carried carried_records(const sync::Snapshot& snapshot) {
  Carried carried;
  const auto& plain = snapshot.plain;
  const auto& secret = snapshot.secret;
  note_records(carried, "group", plain.group);
  note_records(carried, "session", secret.session);
  note_records(carried, "ssh_session", secret.ssh_session);
  note_records(carried, "login_credentials", secret.login_credential);
  note_records(carried, "credential", secret.login_credential);
  note_records(carried, "shortcut_cmd", secret.shortcut);
  note_records(carried, "shortcut_cmd_group", secret.shortcut_group);
  note_records(carried, "env_var", secret.env_var);
  note_records(carried, "file_favorites", secret.file_favorites);
  note_records(carried, "port_forwarding", secret.port_forwarding);
  return carried;
}

utils::Result<void> apply_remote_deletions(Transaction& transaction,
                                           const std::optional<std::vector<models::deletion_log::Model>>& entries,
                                           const DeletedEntities& deleted, const Carried& carried) {
  if (!entries || entries->empty()) return {};
  utils::log::info(kServerServiceTarget, "开始同步删除日志，数量: {}", entries->size());
  std::int32_t processed = 0;
  std::int32_t skipped = 0;
  for (const auto& entry : *entries) {
    const std::string key = deletion_key(entry.entity_type, entry.entity_id);
    if (deleted.contains(key)) {
      ++skipped;
      utils::log::info(kServerServiceTarget, "跳过已删除的实体: {}", key);
      continue;
    }
    // The sender brought the record back after this deletion (it changed elsewhere later): the
    // snapshot holds both, and replaying the old tombstone would delete what the sender keeps.
    if (auto back = carried.find(key); back != carried.end() && back->second && *back->second > entry.deleted_at) {
      ++skipped;
      utils::log::info(kServerServiceTarget, "跳过已恢复的实体: {}", key);
      continue;
    }
    if (auto removed = delete_entity_by_log(transaction, entry.entity_type, entry.entity_id); !removed) return removed;
    ++processed;
    utils::log::info(kServerServiceTarget, "处理远程删除: {}", key);
  }
  utils::log::info(kServerServiceTarget, "删除日志同步完成 - 新处理: {}, 跳过: {}", processed, skipped);
  return {};
}

}  // namespace

bool should_merge_record(const DeletedEntities& deleted, std::string_view entity_type, std::string_view id,
                         const std::optional<utils::DateTime>& updated_at) {
  if (deleted.empty()) return true;
  auto found = deleted.find(deletion_key(entity_type, id));
  if (found == deleted.end()) return true;
  return updated_at && *updated_at > found->second;
}

utils::Result<sync::Snapshot> build_sync_snapshot(Transaction& transaction) {
  sync::Snapshot snapshot;
  auto& plain = snapshot.plain;
  auto& secret = snapshot.secret;
  // The reads run in this order; the first failure ends the build with the database's text.
  utils::Result<void> status;
  auto read = [&status](auto& target, auto&& select) {
    if (!status) return;
    auto rows = select();
    if (!rows) {
      status = std::unexpected(std::move(rows.error()));
      return;
    }
    target = std::move(*rows);
  };
  read(plain.config, [&] { return entity::Select<models::config::Model>().one(transaction); });
  read(plain.group, [&] { return all_rows<models::group::Model>(transaction); });
  read(secret.login_credential, [&] { return all_rows<models::login_credentials::Model>(transaction); });
  read(secret.session,
       [&] { return entity::Select<models::session::Model>().where(not_temporary()).all(transaction); });
  if (!status) return std::unexpected(std::move(status.error()));
  if (secret.session.empty()) return utils::fail(std::string(kNoSessionToExport));
  read(secret.ssh_session, [&] {
    return entity::Select<models::ssh_session::Model>()
        .inner_join(models::ssh_session::belongs_to_session)
        .where(not_temporary())
        .all(transaction);
  });
  read(secret.shortcut, [&] { return all_rows<models::shortcut_cmd::Model>(transaction); });
  read(secret.shortcut_group, [&] { return all_rows<models::shortcut_cmd_group::Model>(transaction); });
  read(secret.env_var, [&] { return all_rows<models::env_var::Model>(transaction); });
  read(secret.file_favorites, [&] { return all_rows<models::file_favorites::Model>(transaction); });
  read(secret.telnet_session, [&] { return all_rows<models::telnet_session::Model>(transaction); });
  read(secret.docker_session, [&] { return all_rows<models::docker_session::Model>(transaction); });
  read(secret.rdp_session, [&] { return all_rows<models::rdp_session::Model>(transaction); });
  read(secret.port_forwarding, [&] { return all_rows<models::port_forwarding::Model>(transaction); });
  read(secret.local_shell_session, [&] { return all_rows<models::local_shell_session::Model>(transaction); });
  read(plain.deletion_log, [&] { return all_rows<models::deletion_log::Model>(transaction); });
  if (!status) return std::unexpected(std::move(status.error()));
  return snapshot;
}

utils::Result<void> merge_sync_snapshot(Transaction& transaction, sync::Snapshot snapshot) {
  auto deleted = read_deleted_entities(transaction);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  const Carried carried = carried_records(snapshot);
  auto& plain = snapshot.plain;
  auto& secret = snapshot.secret;

  if (auto merged = merge_config(transaction, plain.config, *deleted); !merged) return merged;
  if (auto merged = merge_groups(transaction, plain.group, *deleted); !merged) return merged;

  const auto& d = *deleted;
  utils::Result<void> step;
  auto run = [&](auto&& records, TableRule rule) {
    if (!step) return;
    using List = std::remove_cvref_t<decltype(records)>;
    if constexpr (utils::json::is_optional_v<List>) {
      step = merge_optional(transaction, records, d, rule);
    } else {
      step = merge_table_records(transaction, records, d, rule);
    }
  };
  run(secret.ssh_session, {"ssh_session", "跳过已删除的SSH会话: "});
  run(secret.telnet_session, {"telnet_session", "跳过已删除的Telnet会话: "});
  run(secret.docker_session, {"docker_session", "跳过已删除的Docker会话: ", Level::Debug});
  run(secret.rdp_session, {"rdp_session", "跳过已删除的Rdp会话: "});
  run(secret.local_shell_session, {"local_shell_session", "跳过已删除的LocalShell会话: "});
  if (step && secret.port_forwarding) {
    auto forwards = forwards_with_sessions(transaction, std::move(*secret.port_forwarding), secret.session, d, step);
    run(forwards, {"port_forwarding", "跳过已删除的端口转发: "});
  }
  run(secret.session, {"session", "跳过已删除的会话: "});
  run(secret.login_credential, {"login_credentials", "跳过已删除的登录凭据: "});
  run(secret.shortcut_group, {"shortcut_cmd_group", "跳过已删除的快捷命令组: "});
  run(secret.shortcut, {"shortcut_cmd", "跳过已删除的快捷命令: "});
  run(secret.env_var, {"env_var", "跳过已删除的环境变量: "});
  run(secret.file_favorites, {"file_favorites", "跳过已删除的文件收藏: "});
  if (!step) return step;
  return apply_remote_deletions(transaction, plain.deletion_log, d, carried);
}

}  // namespace service::server_service
