/*
 * Works out directory paths and returns them without creating anything. The per-application
 * directories share one path: a base folder is found, then `joined` appends the identifier or
 * passes the base's failure on unchanged.
 */
#include "shell/paths.hpp"

#include <cstdlib>

#include "shell/app_config.hpp"
#include "utils/app_handle.hpp"

namespace shell::paths {
namespace {

// Unset, empty and relative values all give an empty path, which callers read as "not set". With
// XDG_CONFIG_HOME=conf and HOME=/home/u, `config_home` therefore gives /home/u/.config.
std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path{};
}

utils::Result<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
  if (auto set = absolute_env(variable); !set.empty()) return set;
  if (auto home = absolute_env("HOME"); !home.empty()) return home / fallback;
  return utils::fail(std::string("the user's folders are unknown: neither ") + variable + " nor HOME is an absolute path");
}

utils::Result<std::filesystem::path> joined(utils::Result<std::filesystem::path> base) {
  if (!base) return base;
  return *base / app_config().identifier;
}

}  // namespace

utils::Result<std::filesystem::path> config_home() { return xdg_home("XDG_CONFIG_HOME", ".config"); }
utils::Result<std::filesystem::path> cache_home() { return xdg_home("XDG_CACHE_HOME", ".cache"); }

utils::Result<std::filesystem::path> app_config_dir() { return joined(config_home()); }
utils::Result<std::filesystem::path> app_data_dir() { return joined(utils::roaming_data_dir()); }
utils::Result<std::filesystem::path> app_cache_dir() { return joined(cache_home()); }

utils::Result<std::filesystem::path> app_log_dir() {
  auto data = app_data_dir();
  if (!data) return data;
  return *data / "logs";
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  // The `error_code` overload reports a bad temporary directory without throwing, so the fallback
  // can take over.
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

utils::Result<std::filesystem::path> resource_dir() {
  std::error_code ec;
  // Links are resolved first: a program started through /usr/bin/app that points to /opt/app/app
  // finds /opt/app/resources.
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return utils::fail("the executable's path is unavailable: " + ec.message());
  return exe.parent_path() / "resources";
}

}  // namespace shell::paths
