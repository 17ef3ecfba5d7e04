#pragma once
// The shell's directories, each worked out afresh from the environment: the application's
// configuration, data, cache and log directories (the user's XDG folders joined with the
// application identifier), the temporary directory and the resource directory beside the
// executable.
#include <filesystem>
#include <string>

#include "utils/error.hpp"

namespace shell::paths {

// $XDG_CONFIG_HOME, else $HOME/.config (absolute values only).
utils::Result<std::filesystem::path> config_home();
// $XDG_CACHE_HOME, else $HOME/.cache.
utils::Result<std::filesystem::path> cache_home();

utils::Result<std::filesystem::path> app_config_dir();
utils::Result<std::filesystem::path> app_data_dir();  // also the local-data directory
utils::Result<std::filesystem::path> app_cache_dir();
utils::Result<std::filesystem::path> app_log_dir();  // app data + "/logs"
std::filesystem::path temp_dir();
// dirname(realpath(/proc/self/exe)) + "/resources".
utils::Result<std::filesystem::path> resource_dir();

}  // namespace shell::paths
