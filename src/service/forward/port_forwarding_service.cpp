#include "service/forward/port_forwarding_service.hpp"

#include <algorithm>
#include <utility>

#include "entity/entity.hpp"
#include "service/session/deletion_log_service.hpp"
#include "tty/shell_manager/forward/forwards.hpp"
#include "tty/terminal/ssh_shell.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {
namespace {

using Row = PortForwardingRecord;
using Form = entity::entities::port_forwarding::Form;
using module::PortForwardingDto;

constexpr std::string_view kAppLog = "app";

// Logs a failure once on "app" and hands it on.
template <class T>
utils::Result<T> logged(utils::Result<T> result) {
  if (!result) utils::log::error(kAppLog, "{}", utils::log::one_line(result.error().message));
  return result;
}

template <class M, class T>
entity::Condition eq_or_null(std::optional<T> M::*member, const std::optional<T>& value) {
  return value ? entity::eq(member, *value) : entity::is_null(member);
}

void newest_first(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.created_at > b.created_at; });
}

// The rule's columns from the form the UI sent (absent values become NULL).
void fill(Form& form, const PortForwardingDto& dto) {
  form.set(&Row::session_id, dto.session_id)
      .set(&Row::forward_type, dto.forward_type)
      .set(&Row::status, dto.status)
      .set(&Row::host, dto.host)
      .set(&Row::port, dto.port)
      .set(&Row::target_host, dto.target_host)
      .set(&Row::target_port, dto.target_port)
      .set(&Row::description, dto.description);
}

PortForwardingDto dto_of(const Row& row) {
  return PortForwardingDto{.id = row.id,
                           .session_id = row.session_id,
                           .forward_type = row.forward_type,
                           .status = row.status,
                           .port = row.port,
                           .target_host = row.target_host,
                           .host = row.host,
                           .target_port = row.target_port,
                           .description = row.description};
}

std::string unsupported_type_text(std::int16_t type) { return "不支持的端口转发类型: " + std::to_string(type); }

// The kind index of tty::forward::PortForwardKind for a forward type, if it is one.
std::optional<std::size_t> kind_index(std::int16_t type) {
  switch (type) {
    case module::kForwardLocal: return 0;
    case module::kForwardRemote: return 1;
    case module::kForwardDynamic: return 2;
    default: return std::nullopt;
  }
}

}  // namespace

utils::Result<bool> find_duplicate_port_forwarding(const PortForwardingDto& dto, entity::Executor executor,
                                                   const std::optional<std::string>& exclude_id) {
  auto select = entity::Select<Row>()
                    .where(entity::eq(&Row::session_id, dto.session_id))
                    .where(entity::eq(&Row::forward_type, dto.forward_type))
                    .where(eq_or_null(&Row::target_host, dto.target_host))
                    .where(eq_or_null(&Row::target_port, dto.target_port))
                    .where(eq_or_null(&Row::host, dto.host))
                    .where(eq_or_null(&Row::port, dto.port));
  if (exclude_id) select.where(entity::ne(&Row::id, *exclude_id));
  auto found = select.limit(1).one(executor);
  if (!found) return std::unexpected(std::move(found.error()));
  return found->has_value();
}

utils::Result<tty::forward::PortForwardKind> port_forward_kind(const PortForwardingDto& dto) {
  using namespace tty::forward;
  const auto kind = kind_index(dto.forward_type);
  if (!kind) return utils::fail(unsupported_type_text(dto.forward_type));
  // Only an absent end counts: an empty host or port 0 passes.
  if (!dto.port) return utils::fail("本地端口不能为空");
  if (*kind == 2) {
    if (!dto.host) return utils::fail("本地主机不能为空");
    return Dynamic{*dto.host, *dto.port};
  }
  if (!dto.target_host) return utils::fail("远程主机不能为空");
  if (!dto.target_port) return utils::fail("远程端口不能为空");
  if (!dto.host) return utils::fail("本地主机不能为空");
  if (*kind == 0) return Local{*dto.host, *dto.port, *dto.target_host, *dto.target_port};
  return Remote{*dto.host, *dto.port, *dto.target_host, *dto.target_port};
}

utils::Result<void> start_port_forward(const std::string& id, const PortForwardingDto& dto, tty::SshShell& ssh) {
  auto forward = port_forward_kind(dto);
  if (!forward) return std::unexpected(std::move(forward.error()));
  auto slot = ssh.connection();
  return tty::forward::start_forward(id, *forward, slot ? slot->get() : nullptr);
}

utils::Result<void> stop_port_forward(const std::string& id, std::int16_t forward_type) {
  const auto kind = kind_index(forward_type);
  if (!kind) return utils::fail(unsupported_type_text(forward_type));
  return tty::forward::stop_forward(id, *kind);
}

void stop_all_port_forwards() { tty::forward::stop_all_forwards(); }

PortForwardingService::PortForwardingService(db::Handle db, std::shared_ptr<tty::ShellManager> shells)
    : db_(db), shells_(std::move(shells)) {}

utils::Result<std::shared_ptr<tty::SshShell>> PortForwardingService::terminal(
    const std::optional<tty::ChannelToken>& channel) const {
  if (!channel) return std::shared_ptr<tty::SshShell>();
  return logged(shells_->ssh_shell(*channel));
}

utils::Result<std::string> PortForwardingService::add(const std::optional<tty::ChannelToken>& channel,
                                                      const PortForwardingDto& dto) {
  auto ssh = terminal(channel);
  if (!ssh) return std::unexpected(std::move(ssh.error()));
  return logged([&]() -> utils::Result<std::string> {
    auto database = db_.get();
    if (!database) return std::unexpected(std::move(database.error()));
    auto duplicate = find_duplicate_port_forwarding(dto, **database);
    if (!duplicate) return std::unexpected(std::move(duplicate.error()));
    if (*duplicate) return utils::fail(std::string(kPortForwardingExistsText));
    const std::string id = utils::new_uuid_v4();
    const auto now = utils::time::system_clock().now();
    Form form = Form::new_form();
    form.set(&Row::id, id).set(&Row::created_at, now).set(&Row::updated_at, now);
    fill(form, dto);
    const bool started = *ssh && dto.status != 0;
    if (started) {
      if (auto run = start_port_forward(id, dto, **ssh); !run) return std::unexpected(std::move(run.error()));
    }
    if (auto row = entity::insert(**database, form); !row) {
      // Nothing could reach a forward under an id that was never stored.
      if (started) (void)stop_port_forward(id, dto.forward_type);
      return std::unexpected(std::move(row.error()));
    }
    entity::notify_data_changed();
    return id;
  }());
}

utils::Result<PortForwardingRecord> PortForwardingService::update(const std::optional<tty::ChannelToken>& channel,
                                                                  const std::string& id, const PortForwardingDto& dto) {
  auto ssh = terminal(channel);
  if (!ssh) return std::unexpected(std::move(ssh.error()));
  return logged([&]() -> utils::Result<Row> {
    auto database = db_.get();
    if (!database) return std::unexpected(std::move(database.error()));
    auto duplicate = find_duplicate_port_forwarding(dto, **database, id);
    if (!duplicate) return std::unexpected(std::move(duplicate.error()));
    if (*duplicate) return utils::fail(std::string(kPortForwardingExistsText));
    auto existing = entity::find_by_id<Row>(**database, id);
    if (!existing) return std::unexpected(std::move(existing.error()));
    if (!*existing) return utils::fail(std::string(kPortForwardingNotFoundText));
    Form form = Form::from_record(std::move(**existing));
    fill(form, dto);
    form.set(&Row::updated_at, utils::time::system_clock().now());
    if (*ssh) {
      // The stop asks for the type the request names, not the stored one.
      auto run = dto.status == 0 ? stop_port_forward(id, dto.forward_type) : start_port_forward(id, dto, **ssh);
      if (!run) return std::unexpected(std::move(run.error()));
    }
    auto row = entity::update(**database, form);
    if (!row) return row;
    entity::notify_data_changed();
    return row;
  }());
}

utils::Result<void> PortForwardingService::remove(const std::optional<tty::ChannelToken>& channel,
                                                  const std::string& id) {
  auto ssh = terminal(channel);
  if (!ssh) return std::unexpected(std::move(ssh.error()));
  return logged([&]() -> utils::Result<void> {
    auto removed = db_.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<Row> {
      auto existing = entity::find_by_id<Row>(tx, id);
      if (!existing) return std::unexpected(std::move(existing.error()));
      if (!*existing) return utils::fail(std::string(kPortForwardingNotFoundText));
      Row row = **existing;
      if (auto gone = entity::remove(tx, Form::from_record(**existing)); !gone)
        return std::unexpected(std::move(gone.error()));
      if (auto logged_entry = create_deletion_log(tx, deleted_entity::port_forwarding, id); !logged_entry)
        return std::unexpected(std::move(logged_entry.error()));
      return row;
    });
    if (!removed) return std::unexpected(std::move(removed.error()));
    entity::notify_data_changed();
    // Also without a terminal: once the rule is gone, no command could reach its forward.
    return stop_port_forward(id, removed->forward_type);
  }());
}

utils::Result<PortForwardingRecord> PortForwardingService::update_status(const std::string& id, std::int16_t status) {
  return logged([&]() -> utils::Result<Row> {
    auto database = db_.get();
    if (!database) return std::unexpected(std::move(database.error()));
    auto existing = entity::find_by_id<Row>(**database, id);
    if (!existing) return std::unexpected(std::move(existing.error()));
    if (!*existing) return utils::fail(std::string(kPortForwardingNotFoundText));
    Form form = Form::from_record(std::move(**existing));
    form.set(&Row::status, status).set(&Row::updated_at, utils::time::system_clock().now());
    auto row = entity::update(**database, form);
    if (!row) return row;
    entity::notify_data_changed();
    return row;
  }());
}

utils::Result<void> PortForwardingService::batch_update_status(const std::vector<std::string>& ids,
                                                               std::int16_t status) {
  return logged([&]() -> utils::Result<void> {
    const auto now = utils::time::system_clock().now();
    auto done = db_.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<void> {
      for (const auto& id : ids) {
        auto existing = entity::find_by_id<Row>(tx, id);
        if (!existing) return std::unexpected(std::move(existing.error()));
        if (!*existing) continue;
        Form form = Form::from_record(std::move(**existing));
        form.set(&Row::status, status).set(&Row::updated_at, now);
        if (auto row = entity::update(tx, form); !row) return std::unexpected(std::move(row.error()));
      }
      return {};
    });
    if (!done) return done;
    entity::notify_data_changed();
    return {};
  }());
}

utils::Result<void> PortForwardingService::start_enabled(const std::optional<tty::ChannelToken>& channel,
                                                         const std::string& session_id) {
  if (!channel) return utils::fail(std::string(kNotConnectedToSshText));
  auto ssh = terminal(channel);
  if (!ssh) return std::unexpected(std::move(ssh.error()));
  auto rules = find_by_session_id(session_id);
  if (!rules) return std::unexpected(std::move(rules.error()));
  for (const auto& rule : *rules) {
    if (rule.status != 1) continue;
    if (auto run = start_port_forward(rule.id, dto_of(rule), **ssh); !run)
      utils::log::error(kAppLog, "{}", utils::log::one_line(run.error().message));
  }
  return {};
}

utils::Result<std::optional<PortForwardingRecord>> PortForwardingService::find_by_id(const std::string& id) {
  return logged([&]() -> utils::Result<std::optional<Row>> {
    auto database = db_.get();
    if (!database) return std::unexpected(std::move(database.error()));
    return entity::find_by_id<Row>(**database, id);
  }());
}

utils::Result<std::vector<PortForwardingRecord>> PortForwardingService::find_by_session_id(
    const std::string& session_id) {
  return logged([&]() -> utils::Result<std::vector<Row>> {
    auto database = db_.get();
    if (!database) return std::unexpected(std::move(database.error()));
    auto rows = entity::Select<Row>().where(entity::eq(&Row::session_id, session_id)).all(**database);
    if (rows) newest_first(*rows);
    return rows;
  }());
}

utils::Result<std::vector<PortForwardingRecord>> PortForwardingService::list(const module::FindPortForwardingDto& filter) {
  return logged([&]() -> utils::Result<std::vector<Row>> {
    auto database = db_.get();
    if (!database) return std::unexpected(std::move(database.error()));
    entity::Select<Row> select;
    if (filter.session_id) select.where(entity::eq(&Row::session_id, *filter.session_id));
    if (filter.forward_type) select.where(entity::eq(&Row::forward_type, *filter.forward_type));
    if (filter.status) select.where(entity::eq(&Row::status, *filter.status));
    auto rows = select.all(**database);
    if (rows) newest_first(*rows);
    return rows;
  }());
}

}  // namespace service
