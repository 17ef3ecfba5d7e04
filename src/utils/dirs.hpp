#pragma once
// Every application path, worked out in one place. Norvik keeps its data in `norvik` in the
// user's data folder, or in `norvik` beside the executable when a `PORTABLE` file or directory
// lies next to it, so program and data can travel together. The desktop shell keeps its own
// folders (web storage, caches) under its application identifier in the user's XDG folders.
// Every call works its answer out afresh; only the portable flag is decided once.
#include <filesystem>
#include <string_view>

#include "utils/error.hpp"

namespace utils::dirs {

// The user's XDG folders; a relative value counts as unset, so nothing depends on the working
// directory. $XDG_DATA_HOME, else $HOME/.local/share.
Result<std::filesystem::path> roaming_data_dir();
// $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::filesystem::path> config_home();
// $XDG_CACHE_HOME, else $HOME/.cache.
Result<std::filesystem::path> cache_home();

// The desktop shell's folders: each XDG folder joined with the application identifier.
Result<std::filesystem::path> app_config_dir(std::string_view identifier);
Result<std::filesystem::path> app_data_dir(std::string_view identifier);  // also the local-data directory
Result<std::filesystem::path> app_cache_dir(std::string_view identifier);

std::filesystem::path temp_dir();
// dirname(realpath(/proc/self/exe)) + "/resources".
Result<std::filesystem::path> resource_dir();

// Decides portable mode from the marker beside the executable. The first decision holds for the
// life of the process; later calls keep it. Fails only when the executable's path is unavailable.
Result<void> init_portable_flag();

// False until init_portable_flag has decided otherwise.
bool is_portable();

// The application home. Not created here.
Result<std::filesystem::path> app_home_dir();

// The home joined with `logs`, whether or not it exists.
Result<std::filesystem::path> app_log_dir();

// The canonical directory holding the executable.
Result<std::filesystem::path> portable_app_dir();

// Creates `path` and its missing parents, each new directory with mode 0700: the home holds
// secrets. An existing `path` of the user's is made 0700 as well (an older start, or the user,
// may have left it open to others); existing parents are left as they are.
Result<void> create_private_dirs(const std::filesystem::path& path);

// Creates the file `path`, empty, with mode 0600 when it is missing; an existing file of the
// user's is made 0600.
Result<void> create_private_file(const std::filesystem::path& path);

}  // namespace utils::dirs
