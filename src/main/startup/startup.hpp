#pragma once
// The start-up sequence, without GTK, so tests can link it headless: store the application handle,
// find and create the home, set up the log, open and migrate local.db and publish it, then run
// the optional steps. Everything up to publishing the database is essential; the rest is logged
// when it fails and start-up goes on.
#include <functional>
#include <memory>

#include "service/config/config_service.hpp"
#include "service/cloud/command_catalogue.hpp"
#include "utils/app_handle.hpp"
#include "utils/error.hpp"

namespace startup {

using OptionalStep = std::function<utils::Result<void>()>;

// The optional work after the database is published, in the order it runs. A failure (or an
// exception) is written as an Error record on "app" holding its text alone; an empty step is
// skipped.
struct OptionalSteps {
  OptionalStep load_default_config;      // the settings row
  OptionalStep register_data_changed;    // the last-modified stamp; after the settings row, whose own write must not stamp
  OptionalStep cmd_version_check;        // the store's command-catalogue version
  OptionalStep check_command_catalogue;  // the command catalogue from the cloud service
};

// The optional steps the areas of the program supply; the settings steps work on `config`.
// Without a catalogue, the two catalogue slots stay empty.
OptionalSteps default_optional_steps(std::shared_ptr<service::ConfigService> config,
                                     std::shared_ptr<const service::server_service::CommandCatalogue> catalogue = nullptr);

void run_optional_steps(const OptionalSteps& steps);

// Runs the sequence on the runtime while the calling thread waits. A fatal failure comes back
// with the failing operation's text; no later step has run and no database handle is published.
utils::Result<void> setup_app(std::shared_ptr<utils::AppHandle> handle, const OptionalSteps& steps);

// The exit step: closes the database on the runtime while the caller waits. A failure is logged
// (Error, "Norvik") and the exit goes on.
void close_database_at_exit();

}  // namespace startup
