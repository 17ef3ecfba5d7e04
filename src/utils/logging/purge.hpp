#pragma once
// Week-old daily files are removed at start-up. Only names this program writes ("YYYY-MM-DD.log")
// are ever candidates; anything else in the folder is left alone.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/time/datetime.hpp"

namespace utils::logging {

// "2026-12-14.log" for the local date of `at`.
std::string log_file_name(const DateTime& at);

// The date a log file is named for, or nothing when the name is not exactly "YYYY-MM-DD.log"
// with a real calendar date.
std::optional<time::CivilDate> log_file_date(std::string_view file_name);

// Deletes the regular files (links followed) directly in `dir` whose names are dated strictly
// before the local date of `now` - 604,800 s. Every failure is ignored.
void purge_old_logs(const std::filesystem::path& dir, const DateTime& now);

}  // namespace utils::logging
