#include "utils/app_handle.hpp"

namespace utils {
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
