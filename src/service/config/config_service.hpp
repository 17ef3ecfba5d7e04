#pragma once
// The application settings: the single settings row of `config` (created from the built-in
// defaults, completed by newer ones, read and replaced one section at a time) and the single
// `base_setup` row of the synchronisation targets, with the stamp of the last data change.
//
// Every operation runs on a runtime thread and reaches the database through the handle it was built
// with. Failures
// come back as error values carrying the database layer's, the reader's or our own text
// (service/config/texts.hpp); nothing here logs a failure, the command layer does.
//
// Writers of the settings row serialise on one mutex (see lock_row) so that read-modify-write
// updates of the hotkey table, the completion of the row and section writes never drop each
// other's changes. Reads take no lock.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "service/config/base_setup_dto.hpp"
#include "service/config/default_config.hpp"
#include "service/config/records.hpp"
#include "entity/frame/executor.hpp"
#include "service/db/handle.hpp"
#include "utils/error.hpp"

namespace service {

class ConfigService : public std::enable_shared_from_this<ConfigService> {
 public:
  using Json = nlohmann::ordered_json;
  using HotkeyTable = config::HotkeyTable;

  // The JSON sections of the settings row.
  enum class Section { terminal, hotkeys, app, highlight, command_prompt, sync_settings };

  // `default_config_text` is parsed anew by every operation that needs the defaults; stamps are
  // posted to `executor`; a failed stamp is reported on `err`; the parse of the defaults reports
  // on `out`.
  static std::shared_ptr<ConfigService> create(db::Handle db, std::string default_config_text,
                                               boost::asio::any_io_executor executor, std::ostream& err,
                                               std::ostream& out);

  // The application's service: the embedded defaults, the runtime's pool, standard error and output.
  static std::shared_ptr<ConfigService> create(db::Handle db);

  // ---- the settings row ----

  // Creates the row from the defaults when the table is empty, else completes the stored row.
  utils::Result<void> load_default_config();
  // Adds the default hotkey actions the stored table lacks and fills a `command_prompt` or
  // `highlight` that is SQL NULL; writes (and logs) nothing when there is nothing to add.
  utils::Result<void> ensure_config_row();
  // The same inside a transaction the caller holds, with the defaults it parsed (parse_defaults)
  // and the lock of lock_row() it took before the transaction began (every import). Never locks;
  // its save runs the row's hook, whose notify only posts.
  utils::Result<void> ensure_config_row_in(utils::sqlite::Transaction& transaction, const config::TemConfig& defaults,
                                           const std::unique_lock<std::mutex>& held);
  // The stored hotkey table.
  utils::Result<HotkeyTable> read_config_row() const;
  // One section as stored; none for SQL NULL.
  utils::Result<std::optional<Json>> read_config_section(Section section) const;
  // Replaces one section and sets `updated_at`; the other columns keep their stored values.
  utils::Result<void> write_config_section(Section section, Json value);

  // The settings row's writer mutex, for callers that write the row by other means (the
  // synchronisation merge, logout). Take it before any statement or transaction, never while
  // holding one, and release it before calling any writer of this service.
  std::unique_lock<std::mutex> lock_row();

  // The defaults as the settings row is made from them; parsed anew on every call.
  utils::Result<config::TemConfig> parse_defaults() const;
  // The default row, written inside the caller's transaction while the caller holds lock_row()
  // (logout, whose deletes and new row must commit or fail together). Never locks.
  utils::Result<void> load_default_config_in(utils::sqlite::Transaction& transaction,
                                             const config::TemConfig& defaults,
                                             const std::unique_lock<std::mutex>& held);

  // ---- terminal ----
  utils::Result<config::Terminal> get_terminal() const;
  utils::Result<void> upd_terminal(const config::Terminal& terminal);

  // ---- hotkeys ----
  // Sorted by action name; with a query only the actions whose name holds it.
  utils::Result<HotkeyTable> get_hotkeys(const std::optional<std::string>& query) const;
  // True when no action holds the chord.
  utils::Result<bool> check_hotkey(std::string_view hotkey) const;
  utils::Result<std::optional<std::vector<std::string>>> get_hotkey_by_id(std::string_view id) const;
  // The first action, in name order, that holds the chord.
  utils::Result<std::optional<std::string>> match_active_hotkey(std::string_view hotkey) const;
  // Appends the chord to an existing action; the table is written back either way.
  utils::Result<void> add_hotkey(const std::string& id, const std::string& hotkey);
  // Replaces (or creates) an action's whole chord list.
  utils::Result<void> upd_hotkey(const std::string& id, std::vector<std::string> hotkeys);

  // ---- highlight rules ----
  utils::Result<std::vector<config::Highlight>> get_highlight() const;
  // Stores the value exactly as given.
  utils::Result<void> upd_highlight(Json highlight);
  // Restores the default rules.
  utils::Result<void> reset_highlight();

  // ---- command prompt, application, log path ----
  utils::Result<config::CommandPrompt> get_command_prompt() const;
  utils::Result<void> upd_command_prompt(Json command_prompt);
  utils::Result<config::App> get_app() const;
  utils::Result<void> upd_app(const config::App& app);
  // `<home>/logs`, or none when the path is not UTF-8 text.
  utils::Result<std::optional<std::string>> get_log_path() const;

  // ---- synchronisation settings, active environment group ----
  utils::Result<config::SyncSettings> get_sync_settings() const;
  utils::Result<void> upd_sync_settings(Json sync_settings);
  // The one way to learn the active environment-variable group.
  utils::Result<std::optional<std::string>> get_env() const;
  utils::Result<void> upd_env(std::string env_id);

  // ---- synchronisation targets ----
  // The row with the WebDAV password in plain text (sync_key still encrypted), or none.
  utils::Result<std::optional<config::BaseSetupRow>> read_base_setup() const;
  // Stores the five target fields (an absent one clears its column), creating the row when there
  // is none, in one transaction.
  utils::Result<void> upd_base_setup(const config::BaseSetupDto& dto);
  // Sets (or, with none, clears) the last-change time; no row: nothing happens.
  utils::Result<void> update_last_modified_time(std::optional<std::string> time);
  // Clears the last-change time after an export, unless data changed since the export began
  // (entity::data_change_generation() moved on from `generation`): then the mark stays, so the
  // next run exports again. Answers whether it cleared (no row: true, nothing to clear).
  utils::Result<bool> clear_change_mark_unless_changed(std::uint64_t generation);

  // The data-changed callback: queues one stamp of the current local time unless one is queued
  // already. One atomic exchange and at most one post; never waits.
  void spawn_last_modified_update();

 private:
  struct Key {};

 public:
  ConfigService(Key, db::Handle db, std::string default_config_text, boost::asio::any_io_executor executor,
                std::ostream& err, std::ostream& out);

 private:
  utils::Result<void> complete_row_on(entity::Executor executor, const config::TemConfig& defaults);
  // Loads the row and saves it with `change` applied and `updated_at` set; the caller holds
  // row_mutex_.
  template <class Change>
  utils::Result<void> update_row_locked(Change&& change);
  utils::Result<void> write_hotkeys_locked(const HotkeyTable& hotkeys);
  void stamp();

  const db::Handle db_;
  const std::string default_config_text_;
  boost::asio::any_io_executor executor_;
  std::ostream& err_;
  std::ostream& out_;
  mutable std::mutex out_mutex_;
  std::mutex err_mutex_;
  std::mutex row_mutex_;
  std::atomic<bool> stamp_pending_{false};
};

// The actions whose name holds `query` (case-sensitive; the empty text is in every name).
config::HotkeyTable filter_hotkeys(const config::HotkeyTable& table, std::string_view query);

}  // namespace service
