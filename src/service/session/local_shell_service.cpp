#include "service/session/local_shell_service.hpp"

#include <fmt/format.h>

#include <utility>

#include "entity/entity.hpp"
#include "service/session/session_service.hpp"
#include "service/session/session_service_support.hpp"
#include "tty/local_shell/registry.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"

namespace service {
namespace {

using Row = LocalShellSessionRecord;
using Form = entity::entities::local_shell_session::Form;
using Dto = LocalShellSessionWithSessionDto;

constexpr std::string_view kTarget = "Norvik::service::local_shell_service";

std::string missing_text(const std::string& id) { return "本地Shell会话不存在: " + id; }

// Runs `work` in a transaction and ends it: commit on success, rollback on failure, where a
// rollback that fails reports its own error instead.
template <class T, class F>
utils::Result<T> transact(const db::Handle& handle, F&& work) {
  auto db = handle.get();
  if (!db) return std::unexpected(std::move(db.error()));
  auto transaction = (*db)->begin();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  utils::Result<T> result = work(*transaction);
  if (!result) {
    if (auto rolled_back = transaction->rollback(); !rolled_back) return std::unexpected(std::move(rolled_back.error()));
    return result;
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return result;
}

// The row's part of the form; every value set, absent JSON values as NULL.
void set_shell(Form& form, const Dto& dto) {
  form.set(&Row::command, dto.command)
      .set(&Row::args, dto.args)
      .set(&Row::env, dto.env)
      .set(&Row::cwd, dto.cwd)
      .set(&Row::run_as_admin, dto.run_as_admin);
}

LocalShellSessionVO from_builtin(const tty::ShellConfig& shell, const std::string& session_id) {
  const utils::DateTime now = utils::time::system_clock().now();
  std::optional<nlohmann::ordered_json> args;
  if (!shell.args.empty()) args = nlohmann::ordered_json(shell.args);
  std::optional<nlohmann::ordered_json> env;
  if (!shell.env.empty()) {
    env = nlohmann::ordered_json::object();
    for (const auto& [name, value] : shell.env) (*env)[name] = value;
  }
  return LocalShellSessionVO{.session_name = shell.name,
                             .group_name = "未分组",
                             .type = 3,
                             .order = 0,
                             .session_id = session_id,
                             .command = shell.command,
                             .args = std::move(args),
                             .env = std::move(env),
                             .cwd = shell.cwd,
                             .created_at = now,
                             .updated_at = now,
                             .run_as_admin = false};
}

}  // namespace

SessionDto local_shell_dto_to_session_dto(const LocalShellSessionWithSessionDto& dto) {
  return session_support::node_dto_of(dto);
}

LocalShellService::LocalShellService(db::Handle db) : db_(db) {}

utils::Result<std::string> LocalShellService::local_shell_session_create(const LocalShellSessionWithSessionDto& dto) const {
  auto created = transact<std::string>(db_, [&](utils::sqlite::Transaction& tx) -> utils::Result<std::string> {
    auto row = session_support::create_node_and_row<Row>(tx, local_shell_dto_to_session_dto(dto), [&](Form& form) {
      form.set(&Row::updated_at, form.values().created_at);  // a new row is as old as its last change
      set_shell(form, dto);
    });
    if (!row) return std::unexpected(std::move(row.error()));
    utils::log::info(kTarget, "成功创建本地Shell会话: session_id={}, local_shell_id={}", row->session_id, row->id);
    return std::move(row->session_id);
  });
  if (created) entity::notify_data_changed();
  return created;
}

utils::Result<void> local_shell_session_update(utils::sqlite::Transaction& transaction, const std::string& session_id,
                                               const LocalShellSessionWithSessionDto& dto) {
  auto updated = session_support::update_node_and_row<Row>(
      transaction, session_id, local_shell_dto_to_session_dto(dto), missing_text, [&](Form& form) {
        form.set(&Row::session_id, session_id);
        set_shell(form, dto);
      });
  if (!updated) return std::unexpected(std::move(updated.error()));
  utils::log::info(kTarget, "成功更新本地Shell会话: session_id={}", session_id);
  return {};
}

utils::Result<std::optional<LocalShellSessionVO>> get_local_shell_session(entity::Executor executor,
                                                                          const std::string& session_id) {
  auto row = session_support::first_detail_row<Row>(executor, session_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (*row) {
    Row& r = **row;
    // Without its node the session has no name, group or type of its own.
    LocalShellSessionVO vo{.session_name = "",
                           .group_name = "",
                           .type = 0,
                           .order = std::nullopt,
                           .session_id = r.session_id,
                           .command = std::move(r.command),
                           .args = std::move(r.args),
                           .env = std::move(r.env),
                           .cwd = std::move(r.cwd),
                           .created_at = r.created_at,
                           .updated_at = r.updated_at,
                           .run_as_admin = r.run_as_admin};
    auto node = get_session_node(executor, r.session_id);
    if (!node) return std::unexpected(std::move(node.error()));
    if (!*node) {
      utils::log::debug(kTarget, "未找到session_id为 {} 的session信息", r.session_id);
    } else {
      vo.session_name = std::move((*node)->session_name).value_or("");
      vo.group_name = std::move((*node)->group_name).value_or("");
      vo.type = (*node)->type;
      vo.order = (*node)->order;
    }
    return std::optional(std::move(vo));
  }

  utils::log::debug(kTarget, "数据库中未找到ID为 {} 的会话，尝试从内置shell获取", session_id);
  auto shell = tty::find_builtin_shell(session_id);
  if (!shell) {
    utils::log::debug(kTarget, "内置shell中也未找到ID为 {} 的配置", session_id);
    return std::optional<LocalShellSessionVO>();
  }
  utils::log::info(kTarget, "从内置shell中找到ID为 {} 的shell配置", session_id);
  return std::optional(from_builtin(*shell, session_id));
}

utils::Result<void> LocalShellService::local_shell_session_upd(const std::string& session_id, const LocalShellSessionWithSessionDto& dto) const {
  auto done = transact<void>(db_, 
      [&](utils::sqlite::Transaction& tx) { return local_shell_session_update(tx, session_id, dto); });
  if (done) entity::notify_data_changed();
  return done;
}

utils::Result<std::optional<LocalShellSessionVO>> LocalShellService::local_shell_session_find(const std::string& session_id) const {
  return session_support::find_on(db_, session_id, get_local_shell_session);
}

utils::Result<void> LocalShellService::local_shell_session_delete(const std::string& id) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  auto row = entity::find_by_id<Row>(**db, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return utils::fail(missing_text(id));
  // Through the model, so its after-delete hook notifies.
  if (auto removed = entity::remove(**db, Form::from_record(std::move(**row))); !removed)
    return std::unexpected(std::move(removed.error()));
  utils::log::info(kTarget, "成功删除本地Shell会话: {}", id);
  return {};
}

utils::Result<void> LocalShellService::local_shell_session_delete_batch(const std::vector<std::string>& ids) const {
  return session_support::delete_rows_and_notify<Row>(db_, entity::in(&Row::id, ids),
                                                      [] { utils::log::info(kTarget, "成功批量删除本地Shell会话"); });
}

utils::Result<void> LocalShellService::local_shell_session_delete_by_session_id(const std::string& session_id) const {
  return session_support::delete_rows_and_notify<Row>(db_, entity::eq(&Row::session_id, session_id), [&] {
    utils::log::info(kTarget, "成功删除会话ID为 {} 的所有本地Shell会话", session_id);
  });
}

}  // namespace service
