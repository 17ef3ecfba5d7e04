#pragma once
// The daily log file behind utils::log: set-up with an injectable clock (tests fix "now") and the
// one-time installation of the logger that "app" records go to.
#include <spdlog/logger.h>

#include <memory>
#include <string_view>

#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"

namespace utils::logging {

// The whole set-up: home, `logs` (created when missing), purge, open today's file, install.
// `clock` also stamps every line written afterwards, so it must live as long as the process.
Result<void> init_logging(const time::Clock& clock);

// Makes `logger` the process-wide destination of file records. Fails when one is already installed.
Result<void> install(std::shared_ptr<spdlog::logger> logger, const time::Clock& clock);

// Only "app" and its children at Info or above belong in the file.
bool reaches_file(std::string_view target, log::Level level);

}  // namespace utils::logging
