#include "main/startup/startup.hpp"

#include <sys/stat.h>

#include <exception>
#include <filesystem>

#include "entity/frame/notifier.hpp"
#include "migration/runner.hpp"
#include "service/config/config_service.hpp"
#include "service/db/database.hpp"
#include "service/session/rdp_launcher.hpp"
#include "utils/dirs.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace startup {
namespace {

constexpr std::string_view kAppTarget = "app";

template <class F>
auto failure_of(F&& step) -> utils::Result<void> {
  try {
    return std::forward<F>(step)();
  } catch (const utils::Error& error) {
    return std::unexpected(error);
  } catch (const std::exception& error) {
    return utils::fail(error.what());
  }
}

utils::Result<void> run_sequence(std::shared_ptr<utils::AppHandle> handle, const OptionalSteps& steps) {
  utils::set_app_handle(std::move(handle));
  (void)utils::dirs::init_portable_flag();  // on failure the flag stays unset: not portable

  auto home = utils::dirs::app_home_dir();
  if (!home) return std::unexpected(home.error());

  // Also over an existing home: it is made private. A home that really cannot be made shows up
  // when the database is opened.
  (void)utils::dirs::create_private_dirs(*home);

  if (auto logging = utils::log::init_logging(); !logging) {
    utils::log::error(kAppTarget, "{}", logging.error().message);
  }

  service::remove_leftover_rdp_files();

  auto db = service::open_database(*home);
  if (!db) return std::unexpected(db.error());
  {
    auto lease = (*db)->acquire();
    if (!lease) return std::unexpected(lease.error());
    if (auto migrated = migration::apply_pending_migrations(lease->connection()); !migrated) {
      return std::unexpected(migrated.error());
    }
  }
  if (auto published = service::set_db(std::move(*db)); !published) return published;

  run_optional_steps(steps);
  return {};
}

}  // namespace

OptionalSteps default_optional_steps(std::shared_ptr<service::ConfigService> config,
                                     std::shared_ptr<const service::server_service::CommandCatalogue> catalogue) {
  OptionalSteps steps;
  steps.load_default_config = [config] { return config->load_default_config(); };
  // Registered only after the settings row exists, so creating or completing it stamps nothing.
  steps.register_data_changed = [config]() -> utils::Result<void> {
    entity::set_data_changed_callback([config] { config->spawn_last_modified_update(); });
    return {};
  };
  if (catalogue) {
    steps.cmd_version_check = [catalogue] { return catalogue->cmd_version_check(); };
    // Runs whatever the check returned; its own limit keeps a silent cloud from holding start-up.
    steps.check_command_catalogue = [catalogue] { return catalogue->refresh_command_catalogue(); };
  }
  return steps;
}

void run_optional_steps(const OptionalSteps& steps) {
  for (const OptionalStep* step : {&steps.load_default_config, &steps.register_data_changed,
                                   &steps.cmd_version_check, &steps.check_command_catalogue}) {
    if (!*step) continue;
    if (auto done = failure_of(*step); !done) utils::log::error(kAppTarget, "{}", done.error().message);
  }
}

utils::Result<void> setup_app(std::shared_ptr<utils::AppHandle> handle, const OptionalSteps& steps) {
  return utils::runtime::block_on([&] { return failure_of([&] { return run_sequence(std::move(handle), steps); }); });
}

void close_database_at_exit() {
  auto closed = utils::runtime::block_on([] { return failure_of([] { return service::close_db(); }); });
  if (!closed) utils::log::error("Norvik", "close database error: {}", closed.error().message);
}

}  // namespace startup
