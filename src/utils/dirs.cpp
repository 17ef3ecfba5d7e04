#include "utils/dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "utils/app_handle.hpp"
#include "utils/log.hpp"

namespace utils::dirs {
namespace {

constexpr const char* kHomeName = "norvik";
constexpr const char* kMarkerName = "PORTABLE";

enum class Portable { Unset, No, Yes };
std::atomic<Portable> portable_flag{Portable::Unset};
std::once_flag portable_once;

// Makes an existing entry of the user's `mode`; a missing one or another user's is left alone.
Result<void> restrict_to_user(const std::filesystem::path& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Result<void>{} : fail(std::system_category().message(errno));
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) == mode) return {};
  if (::chmod(path.c_str(), mode) != 0) return fail(std::system_category().message(errno));
  return {};
}

// Both the marker lookup and the portable home use the resolved executable, so starting Norvik
// through a link finds the marker where the program really lies.
Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path;
}

std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path{};
}

Result<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
  if (auto set = absolute_env(variable); !set.empty()) return set;
  if (auto home = absolute_env("HOME"); !home.empty()) return home / fallback;
  return fail(std::string("the user's folders are unknown: neither ") + variable + " nor HOME is an absolute path");
}

Result<std::filesystem::path> joined(Result<std::filesystem::path> base, std::string_view identifier) {
  if (!base) return base;
  return *base / identifier;
}

}  // namespace

Result<std::filesystem::path> roaming_data_dir() {
  // A relative value would make the home depend on the working directory, so it counts as unset.
  if (auto xdg = absolute_env("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  if (auto home = absolute_env("HOME"); !home.empty()) return home / ".local" / "share";
  return fail("the user's data folder is unknown: neither XDG_DATA_HOME nor HOME is an absolute path");
}

Result<std::filesystem::path> config_home() { return xdg_home("XDG_CONFIG_HOME", ".config"); }
Result<std::filesystem::path> cache_home() { return xdg_home("XDG_CACHE_HOME", ".cache"); }

Result<std::filesystem::path> app_config_dir(std::string_view identifier) { return joined(config_home(), identifier); }
Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  return joined(roaming_data_dir(), identifier);
}
Result<std::filesystem::path> app_cache_dir(std::string_view identifier) { return joined(cache_home(), identifier); }

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

Result<std::filesystem::path> resource_dir() {
  auto exe = executable_path();
  if (!exe) return fail("the executable's path is unavailable: " + exe.error().message);
  return exe->parent_path() / "resources";
}

Result<void> init_portable_flag() {
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  std::call_once(portable_once, [&] {
    bool marker = false;
    if (exe->has_parent_path()) {
      struct stat st {};
      marker = ::stat((exe->parent_path() / kMarkerName).c_str(), &st) == 0;
    }
    portable_flag.store(marker ? Portable::Yes : Portable::No);
  });
  return {};
}

bool is_portable() { return portable_flag.load() == Portable::Yes; }

Result<std::filesystem::path> portable_app_dir() {
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  if (!exe->has_parent_path()) return fail("failed to get the portable app dir");
  return exe->parent_path();
}

Result<std::filesystem::path> app_home_dir() {
  if (is_portable()) {
    auto exe = executable_path();
    if (!exe) return exe;
    if (!exe->has_parent_path()) return fail("failed to get the portable app dir");
    auto home = exe->parent_path() / kHomeName;
    // The executable is itself called `norvik`, so beside it the home's name may already be taken
    // by the program. Say so plainly instead of failing later on a database under a file.
    std::error_code ec;
    if (std::filesystem::equivalent(home, *exe, ec)) {
      return fail(fmt::format("the portable home {} is the executable itself; rename the executable or remove {}",
                              home.string(), (exe->parent_path() / kMarkerName).string()));
    }
    return home;
  }
  return app_handle_cell().with([](const AppHandle* handle) -> Result<std::filesystem::path> {
    if (handle == nullptr) return fail("failed to get the app home dir");
    auto data = handle->path().data_dir();
    if (!data) {
      log::error("Norvik::utils::dirs", "Failed to get the app home directory: {}", data.error().message);
      return fail("Failed to get the app homedirectory");
    }
    return *data / kHomeName;
  });
}

Result<std::filesystem::path> app_log_dir() {
  auto home = app_home_dir();
  if (!home) return home;
  return *home / "logs";
}

Result<void> create_private_dirs(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail(std::system_category().message(errno));
  }
  // An existing entry that is not a directory must not pass for one.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::system_category().message(errno));
  if (!S_ISDIR(st.st_mode)) return fail(std::system_category().message(ENOTDIR));
  return restrict_to_user(path, 0700);
}

Result<void> create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return fail(std::system_category().message(errno));
  ::close(fd);
  return restrict_to_user(path, 0600);
}

}  // namespace utils::dirs
