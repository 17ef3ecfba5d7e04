#include <sys/stat.h>

#include "utils/dirs.hpp"
#include "utils/logging/append_file_sink.hpp"
#include "utils/logging/logging.hpp"
#include "utils/logging/purge.hpp"

namespace utils::logging {

Result<void> init_logging(const time::Clock& clock) {
  auto home = dirs::app_home_dir();
  if (!home) return std::unexpected(home.error());
  const std::filesystem::path dir = *home / "logs";

  // Made private also when it exists. A folder that cannot be made shows up as the open failure
  // below, which names the cause.
  (void)dirs::create_private_dirs(dir);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) purge_old_logs(dir, clock.now());

  // The name is fixed now: a run past midnight keeps writing to the day it started on.
  auto sink = AppendFileSink::open(dir / log_file_name(clock.now()));
  if (!sink) return std::unexpected(sink.error());

  auto logger = std::make_shared<spdlog::logger>("app", std::move(*sink));
  logger->set_level(spdlog::level::info);
  return install(std::move(logger), clock);
}

}  // namespace utils::logging
