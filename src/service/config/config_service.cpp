#include "service/config/config_service.hpp"

#include <time.h>

#include <exception>
#include <iostream>
#include <ostream>
#include <sstream>
#include <utility>

#include <boost/asio/post.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "build_settings.hpp"
#include "entity/entity.hpp"
#include "entity/frame/notifier.hpp"
#include "service/config/row_completion.hpp"
#include "service/config/texts.hpp"
#include "utils/aes_utils.hpp"
#include "utils/dirs.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"
#include "utils/time/datetime.hpp"
#include "utils/uuid.hpp"

namespace service {

namespace {

using config::BaseSetupRow;
using config::ConfigRow;
using Json = nlohmann::ordered_json;
using ConfigForm = entity::EditableForm<ConfigRow>;
using BaseSetupForm = entity::EditableForm<BaseSetupRow>;

constexpr std::string_view kLogTarget = "Norvik::service::config_service";

template <class T>
utils::Result<T> read_as(const Json& value) {
  auto record = utils::json::from_value<T>(value);
  if (!record) return utils::fail(std::move(record.error()));
  return std::move(*record);
}

// The settings row is the first row of a select without condition or ordering.
utils::Result<std::optional<ConfigRow>> find_config_row(entity::Executor executor) {
  return entity::Select<ConfigRow>().one(executor);
}

utils::Result<ConfigRow> load_config_row(entity::Executor executor) {
  auto row = find_config_row(executor);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return utils::fail(std::string(config::kNoSettingsRow));
  return std::move(**row);
}

utils::Result<ConfigRow> load_config_row(const db::Handle& handle) {
  auto db = handle.get();
  if (!db) return std::unexpected(std::move(db.error()));
  return load_config_row(entity::Executor(**db));
}

utils::Result<std::optional<BaseSetupRow>> find_base_setup(entity::Executor executor) {
  return entity::Select<BaseSetupRow>().one(executor);
}

std::string_view column_name(ConfigService::Section section) {
  switch (section) {
    case ConfigService::Section::terminal:
      return "terminal";
    case ConfigService::Section::hotkeys:
      return "hotkeys";
    case ConfigService::Section::app:
      return "app";
    case ConfigService::Section::highlight:
      return "highlight";
    case ConfigService::Section::command_prompt:
      return "command_prompt";
    case ConfigService::Section::sync_settings:
      return "sync_settings";
  }
  return "";
}

// Calls `use` with the member of the section's column.
template <class F>
decltype(auto) with_column(ConfigService::Section section, F&& use) {
  switch (section) {
    case ConfigService::Section::terminal:
      return use(&ConfigRow::terminal);
    case ConfigService::Section::hotkeys:
      return use(&ConfigRow::hotkeys);
    case ConfigService::Section::app:
      return use(&ConfigRow::app);
    case ConfigService::Section::highlight:
      return use(&ConfigRow::highlight);
    case ConfigService::Section::command_prompt:
      return use(&ConfigRow::command_prompt);
    case ConfigService::Section::sync_settings:
      break;
  }
  return use(&ConfigRow::sync_settings);
}

utils::Result<config::HotkeyTable> hotkeys_of(const ConfigRow& row) {
  return read_as<config::HotkeyTable>(row.hotkeys);
}

// A nullable section that must hold a record here.
utils::Result<Json> required_section(const std::optional<Json>& value, ConfigService::Section section) {
  if (!value) return utils::fail(config::empty_section_text(column_name(section)));
  return *value;
}

utils::DateTime now() { return utils::time::system_clock().now(); }

}  // namespace

ConfigService::ConfigService(Key, db::Handle db, std::string default_config_text,
                             boost::asio::any_io_executor executor, std::ostream& err, std::ostream& out)
    : db_(db),
      default_config_text_(std::move(default_config_text)), executor_(std::move(executor)), err_(err), out_(out) {}

std::shared_ptr<ConfigService> ConfigService::create(db::Handle db, std::string default_config_text,
                                                     boost::asio::any_io_executor executor, std::ostream& err,
                                                     std::ostream& out) {
  return std::make_shared<ConfigService>(Key{}, db, std::move(default_config_text), std::move(executor), err, out);
}

std::shared_ptr<ConfigService> ConfigService::create(db::Handle db) {
  return create(db, std::string(config::default_config_text()), utils::runtime::executor(), std::cerr, std::cout);
}

utils::Result<config::TemConfig> ConfigService::parse_defaults() const {
  // Written at once, so the lines of two parses running together never interleave.
  std::ostringstream report;
  auto parsed = config::parse_default_config_text(default_config_text_, report);
  std::lock_guard lock(out_mutex_);
  out_ << report.str() << std::flush;
  return parsed;
}

std::unique_lock<std::mutex> ConfigService::lock_row() { return std::unique_lock(row_mutex_); }

// ---- the settings row ----

namespace {

// The settings row as a first start writes it.
utils::Result<ConfigForm> default_row_form(const config::TemConfig& defaults) {
  ConfigForm form = ConfigForm::new_form();
  try {
    form.set(&ConfigRow::id, entity::entities::config::config_to_string());
  } catch (const utils::Error& error) {
    return std::unexpected(error);
  }
  form.set(&ConfigRow::terminal, utils::json::to_value(entity::entities::config::default_config_model()));
  form.set(&ConfigRow::hotkeys, defaults.hotkeys ? utils::json::to_value(*defaults.hotkeys) : Json());
  form.set(&ConfigRow::highlight,
           std::optional<Json>(defaults.highlight ? utils::json::to_value(*defaults.highlight) : Json()));
  form.set(&ConfigRow::app, utils::json::to_value(entity::entities::config::default_config_language()));
  form.set(&ConfigRow::command_prompt, std::optional<Json>(utils::json::to_value(config::all_on_command_prompt())));
  form.set(&ConfigRow::env_id, std::optional<std::string>("1"));
  form.set(&ConfigRow::created_at, now());
  form.set(&ConfigRow::sync_settings, std::optional<Json>(utils::json::to_value(config::empty_sync_settings())));
  // updated_at stays out of the insert: the row has not been changed yet.
  return form;
}

utils::Result<void> insert_default_row(entity::Executor executor, const config::TemConfig& defaults) {
  auto form = default_row_form(defaults);
  if (!form) return std::unexpected(std::move(form.error()));
  // The plain insert runs no hook: creating the row is not a change of user data to stamp.
  if (auto inserted = entity::insert_plain(executor, *form); !inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

}  // namespace

utils::Result<void> ConfigService::load_default_config_in(utils::sqlite::Transaction& transaction,
                                                          const config::TemConfig& defaults,
                                                          const std::unique_lock<std::mutex>& held) {
  (void)held;  // the caller's guard of lock_row(): this never locks again
  return insert_default_row(transaction, defaults);
}

utils::Result<void> ConfigService::load_default_config() {
  std::unique_lock lock(row_mutex_);
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  auto existing = find_config_row(**db);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) {
    lock.unlock();  // ensure_config_row takes it after its parse
    return ensure_config_row();
  }

  auto defaults = parse_defaults();
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  if (auto inserted = insert_default_row(**db, *defaults); !inserted) return inserted;
  lock.unlock();
  utils::log::info(kLogTarget, "config 初始化");
  return {};
}

utils::Result<void> ConfigService::ensure_config_row() {
  // Parsed before anything is read, and before the row is held, so a broken text leaves the
  // database untouched.
  auto defaults = parse_defaults();
  if (!defaults) return std::unexpected(std::move(defaults.error()));

  std::unique_lock lock(row_mutex_);
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  return complete_row_on(**db, *defaults);
}

utils::Result<void> ConfigService::ensure_config_row_in(utils::sqlite::Transaction& transaction,
                                                        const config::TemConfig& defaults,
                                                        const std::unique_lock<std::mutex>& held) {
  if (!held.owns_lock() || held.mutex() != &row_mutex_)
    return utils::fail("ensure_config_row: the settings row's lock is not held");
  return complete_row_on(transaction, defaults);
}

utils::Result<void> ConfigService::complete_row_on(entity::Executor executor, const config::TemConfig& defaults) {
  auto row = load_config_row(executor);
  if (!row) return std::unexpected(std::move(row.error()));
  // The stored table is read only after the defaults were found to have one.
  if (!defaults.hotkeys) return utils::fail(std::string(config::kNoDefaultHotkeys));
  auto stored = hotkeys_of(*row);
  if (!stored) return std::unexpected(std::move(stored.error()));

  auto completion = config::complete_row(defaults, std::move(*stored), !row->command_prompt.has_value(),
                                         !row->highlight.has_value());
  if (!completion) return std::unexpected(std::move(completion.error()));
  if (completion->empty()) return {};

  ConfigForm form = ConfigForm::from_record(std::move(*row));
  form.set(&ConfigRow::updated_at, std::optional<utils::DateTime>(now()));
  if (completion->hotkeys) form.set(&ConfigRow::hotkeys, std::move(*completion->hotkeys));
  if (completion->command_prompt) form.set(&ConfigRow::command_prompt, std::move(completion->command_prompt));
  if (completion->highlight) form.set(&ConfigRow::highlight, std::move(*completion->highlight));

  // Written before the save, so it stays in the log when the save fails.
  utils::log::info(kLogTarget, "更新");
  if (auto saved = entity::update(executor, form); !saved) return std::unexpected(std::move(saved.error()));
  return {};
}

utils::Result<ConfigService::HotkeyTable> ConfigService::read_config_row() const {
  auto row = load_config_row(db_);
  if (!row) return std::unexpected(std::move(row.error()));
  return hotkeys_of(*row);
}

utils::Result<std::optional<Json>> ConfigService::read_config_section(Section section) const {
  auto row = load_config_row(db_);
  if (!row) return std::unexpected(std::move(row.error()));
  return with_column(section, [&](auto member) -> std::optional<Json> { return (*row).*member; });
}

template <class Change>
utils::Result<void> ConfigService::update_row_locked(Change&& change) {
  auto row = load_config_row(db_);
  if (!row) return std::unexpected(std::move(row.error()));
  // Only the changed column and updated_at are written, so a concurrent writer of another column
  // keeps its change.
  ConfigForm form = ConfigForm::from_record(std::move(*row));
  std::forward<Change>(change)(form);
  form.set(&ConfigRow::updated_at, std::optional<utils::DateTime>(now()));
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  // The save runs the model's after_save, which notifies the data change.
  if (auto saved = entity::update(**db, form); !saved) return std::unexpected(std::move(saved.error()));
  return {};
}

utils::Result<void> ConfigService::write_config_section(Section section, Json value) {
  std::lock_guard lock(row_mutex_);
  return update_row_locked(
      [&](ConfigForm& form) { with_column(section, [&](auto member) { form.set(member, std::move(value)); }); });
}

// ---- terminal ----

utils::Result<config::Terminal> ConfigService::get_terminal() const {
  auto section = read_config_section(Section::terminal);
  if (!section) return std::unexpected(std::move(section.error()));
  auto terminal = read_as<config::Terminal>(section->value_or(Json()));
  if (!terminal) return terminal;
  // Only the reply gets the default opener; the stored section stays as it is.
  if (!terminal->ftp_default_editor) terminal->ftp_default_editor = "local";
  return terminal;
}

utils::Result<void> ConfigService::upd_terminal(const config::Terminal& terminal) {
  return write_config_section(Section::terminal, utils::json::to_value(terminal));
}

// ---- hotkeys ----

config::HotkeyTable filter_hotkeys(const config::HotkeyTable& table, std::string_view query) {
  config::HotkeyTable matching;
  for (const auto& [action, chords] : table)
    if (action.find(query) != std::string::npos) matching.emplace(action, chords);
  return matching;
}

utils::Result<ConfigService::HotkeyTable> ConfigService::get_hotkeys(const std::optional<std::string>& query) const {
  auto table = read_config_row();
  if (!table || !query) return table;
  return filter_hotkeys(*table, *query);
}

utils::Result<bool> ConfigService::check_hotkey(std::string_view hotkey) const {
  auto table = read_config_row();
  if (!table) return std::unexpected(std::move(table.error()));
  for (const auto& [action, chords] : *table)
    for (const auto& chord : chords)
      if (chord == hotkey) return false;
  return true;
}

utils::Result<std::optional<std::vector<std::string>>> ConfigService::get_hotkey_by_id(std::string_view id) const {
  auto table = read_config_row();
  if (!table) return std::unexpected(std::move(table.error()));
  auto found = table->find(std::string(id));
  if (found == table->end()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(std::move(found->second));
}

utils::Result<std::optional<std::string>> ConfigService::match_active_hotkey(std::string_view hotkey) const {
  auto table = read_config_row();
  if (!table) return std::unexpected(std::move(table.error()));
  for (const auto& [action, chords] : *table)
    for (const auto& chord : chords)
      if (chord == hotkey) return std::optional<std::string>(action);
  return std::optional<std::string>();
}

utils::Result<void> ConfigService::write_hotkeys_locked(const HotkeyTable& hotkeys) {
  return update_row_locked([&](ConfigForm& form) { form.set(&ConfigRow::hotkeys, utils::json::to_value(hotkeys)); });
}

utils::Result<void> ConfigService::add_hotkey(const std::string& id, const std::string& hotkey) {
  std::lock_guard lock(row_mutex_);
  auto table = read_config_row();
  if (!table) return std::unexpected(std::move(table.error()));
  // An unknown action gains nothing, but the table is still written back (and updated_at moves).
  if (auto found = table->find(id); found != table->end()) found->second.push_back(hotkey);
  return write_hotkeys_locked(*table);
}

utils::Result<void> ConfigService::upd_hotkey(const std::string& id, std::vector<std::string> hotkeys) {
  std::lock_guard lock(row_mutex_);
  auto table = read_config_row();
  if (!table) return std::unexpected(std::move(table.error()));
  (*table)[id] = std::move(hotkeys);
  return write_hotkeys_locked(*table);
}

// ---- highlight rules ----

utils::Result<std::vector<config::Highlight>> ConfigService::get_highlight() const {
  auto section = read_config_section(Section::highlight);
  if (!section) return std::unexpected(std::move(section.error()));
  auto value = required_section(*section, Section::highlight);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_as<std::vector<config::Highlight>>(*value);
}

utils::Result<void> ConfigService::upd_highlight(Json highlight) {
  return write_config_section(Section::highlight, std::move(highlight));
}

utils::Result<void> ConfigService::reset_highlight() {
  auto defaults = parse_defaults();
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  std::lock_guard lock(row_mutex_);
  if (!defaults->highlight) {
    auto row = load_config_row(db_);
    if (!row) return std::unexpected(std::move(row.error()));
    return {};
  }
  Json rules = utils::json::to_value(*defaults->highlight);
  return update_row_locked(
      [&](ConfigForm& form) { form.set(&ConfigRow::highlight, std::optional<Json>(std::move(rules))); });
}

// ---- command prompt, application, log path ----

utils::Result<config::CommandPrompt> ConfigService::get_command_prompt() const {
  auto section = read_config_section(Section::command_prompt);
  if (!section) return std::unexpected(std::move(section.error()));
  auto value = required_section(*section, Section::command_prompt);
  if (!value) return std::unexpected(std::move(value.error()));
  auto prompt = read_as<config::CommandPrompt>(*value);
  if (!prompt) return prompt;
  // Command completion is on unless the user turned it off.
  if (!prompt->cmd_prompt) prompt->cmd_prompt = true;
  return prompt;
}

utils::Result<void> ConfigService::upd_command_prompt(Json command_prompt) {
  return write_config_section(Section::command_prompt, std::move(command_prompt));
}

utils::Result<config::App> ConfigService::get_app() const {
  auto section = read_config_section(Section::app);
  if (!section) return std::unexpected(std::move(section.error()));
  return read_as<config::App>(section->value_or(Json()));
}

utils::Result<void> ConfigService::upd_app(const config::App& app) {
  return write_config_section(Section::app, utils::json::to_value(app));
}

utils::Result<std::optional<std::string>> ConfigService::get_log_path() const {
  auto dir = utils::dirs::app_log_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  const std::string& path = dir->native();
  if (!utils::json::is_valid_utf8(path)) return std::optional<std::string>();
  return std::optional<std::string>(path);
}

// ---- synchronisation settings, active environment group ----

utils::Result<config::SyncSettings> ConfigService::get_sync_settings() const {
  auto section = read_config_section(Section::sync_settings);
  if (!section) return std::unexpected(std::move(section.error()));
  // SQL NULL is a row from before the section existed: nothing chosen yet. A stored JSON null
  // is not a record and fails like any other unreadable value.
  if (!*section) return config::empty_sync_settings();
  return read_as<config::SyncSettings>(**section);
}

utils::Result<void> ConfigService::upd_sync_settings(Json sync_settings) {
  return write_config_section(Section::sync_settings, std::move(sync_settings));
}

utils::Result<std::optional<std::string>> ConfigService::get_env() const {
  auto row = load_config_row(db_);
  if (!row) return std::unexpected(std::move(row.error()));
  return std::move(row->env_id);
}

utils::Result<void> ConfigService::upd_env(std::string env_id) {
  std::lock_guard lock(row_mutex_);
  return update_row_locked(
      [&](ConfigForm& form) { form.set(&ConfigRow::env_id, std::optional<std::string>(std::move(env_id))); });
}

// ---- synchronisation targets ----

utils::Result<std::optional<BaseSetupRow>> ConfigService::read_base_setup() const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  auto row = find_base_setup(**db);
  if (!row || !*row) return row;
  if (auto& password = (*row)->webdav_password) {
    // A token under another key, bad padding or bytes that are not text must never pass for the
    // password.
    auto plain = utils::aes_decrypt_text(build_settings::kAccountDataKey, *password);
    if (!plain) return utils::fail(std::string(config::kWebdavPasswordUnreadable));
    password = std::move(*plain);
  }
  return row;
}

utils::Result<void> ConfigService::upd_base_setup(const config::BaseSetupDto& dto) {
  std::optional<std::string> password;
  if (dto.webdav_password) {
    try {
      password = utils::aes_encrypt(build_settings::kAccountDataKey, *dto.webdav_password);
    } catch (const utils::Error& error) {
      return std::unexpected(error);
    }
  }

  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  // Find and insert in one transaction: two first saves at once must not make two rows.
  auto transaction = (*db)->begin();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto existing = find_base_setup(*transaction);
  if (!existing) return std::unexpected(std::move(existing.error()));

  // The five target columns are always written whole; an absent field clears its column.
  auto set_targets = [&](BaseSetupForm& form) {
    form.set(&BaseSetupRow::webdav_endpoint, dto.webdav_endpoint);
    form.set(&BaseSetupRow::webdav_username, dto.webdav_username);
    form.set(&BaseSetupRow::webdav_password, password);
    form.set(&BaseSetupRow::webdav_path, dto.webdav_path);
    form.set(&BaseSetupRow::local_sync_path, dto.local_sync_path);
  };
  if (*existing) {
    BaseSetupForm form = BaseSetupForm::from_record(std::move(**existing));
    set_targets(form);
    if (auto saved = entity::update(*transaction, form); !saved) return std::unexpected(std::move(saved.error()));
  } else {
    BaseSetupForm form = BaseSetupForm::new_form();
    try {
      form.set(&BaseSetupRow::id, utils::new_uuid_v4());
    } catch (const utils::Error& error) {
      return std::unexpected(error);
    }
    set_targets(form);
    if (auto saved = entity::insert(*transaction, form); !saved) return std::unexpected(std::move(saved.error()));
  }
  return transaction->commit();
}

utils::Result<void> ConfigService::update_last_modified_time(std::optional<std::string> time) {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  auto row = find_base_setup(**db);
  if (!row) return std::unexpected(std::move(row.error()));
  // Before the first save of the targets there is no row to stamp, and none is made for it.
  if (!*row) return {};
  BaseSetupForm form = BaseSetupForm::from_record(std::move(**row));
  form.set(&BaseSetupRow::last_modified_time, std::move(time));
  if (auto saved = entity::update(**db, form); !saved) return std::unexpected(std::move(saved.error()));
  return {};
}

utils::Result<bool> ConfigService::clear_change_mark_unless_changed(std::uint64_t generation) {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  auto transaction = (*db)->begin();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // Compared while the transaction holds the one connection: a stamp that lands later writes
  // after this, so the mark of a change made during the export is never lost.
  if (entity::data_change_generation() != generation) return false;
  auto row = find_base_setup(*transaction);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return true;
  BaseSetupForm form = BaseSetupForm::from_record(std::move(**row));
  form.set(&BaseSetupRow::last_modified_time, std::optional<std::string>());
  if (auto saved = entity::update(*transaction, form); !saved) return std::unexpected(std::move(saved.error()));
  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  return true;
}

// ---- the stamp ----

void ConfigService::spawn_last_modified_update() {
  if (stamp_pending_.exchange(true, std::memory_order_acq_rel)) return;  // one is queued already
  boost::asio::post(executor_, [self = shared_from_this()] { self->stamp(); });
}

void ConfigService::stamp() {
  // Cleared before the time is taken: a write landing from here on queues a stamp of its own, so
  // the last stamp always follows the last write.
  stamp_pending_.store(false, std::memory_order_release);
  const std::time_t seconds = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  auto done = update_last_modified_time(fmt::format("{:%Y-%m-%d_%H-%M-%S}", local));
  if (!done) {
    std::lock_guard lock(err_mutex_);
    err_ << config::kStampFailedPrefix << done.error().message << '\n' << std::flush;
  }
}

}  // namespace service
