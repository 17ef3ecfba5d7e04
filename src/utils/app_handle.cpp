#include "utils/app_handle.hpp"

#include <cstdlib>

namespace utils {
namespace {

std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path{};
}

}  // namespace

Result<std::filesystem::path> roaming_data_dir() {
  // A relative value would make the home depend on the working directory, so it counts as unset.
  if (auto xdg = absolute_env("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  if (auto home = absolute_env("HOME"); !home.empty()) return home / ".local" / "share";
  return fail("the user's data folder is unknown: neither XDG_DATA_HOME nor HOME is an absolute path");
}

void AppHandleCell::set(std::shared_ptr<AppHandle> handle) {
  std::shared_ptr<AppHandle> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(handle_, std::move(handle));
  }
  // `previous` is released here, outside the lock, in case its destructor reaches for the cell.
}

std::shared_ptr<AppHandle> AppHandleCell::get() const {
  std::lock_guard lock(mutex_);
  return handle_;
}

AppHandleCell& app_handle_cell() {
  static AppHandleCell cell;
  return cell;
}

void set_app_handle(std::shared_ptr<AppHandle> handle) { app_handle_cell().set(std::move(handle)); }

}  // namespace utils
