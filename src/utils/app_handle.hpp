#pragma once
// The application handle through which code outside the command handlers reaches the desktop
// shell. Here it only resolves paths; the desktop shell's implementation adds what it needs.
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "utils/dirs.hpp"
#include "utils/error.hpp"

namespace utils {

class PathResolver {
 public:
  virtual ~PathResolver() = default;
  // The user's roaming application-data folder, not joined with any application name.
  virtual Result<std::filesystem::path> data_dir() const = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual const PathResolver& path() const = 0;
};

class XdgPathResolver final : public PathResolver {
 public:
  Result<std::filesystem::path> data_dir() const override { return dirs::roaming_data_dir(); }
};

// The handle of a process without a desktop shell: the entry until the shell exists, and tests.
class HeadlessAppHandle final : public AppHandle {
 public:
  const PathResolver& path() const override { return resolver_; }

 private:
  XdgPathResolver resolver_;
};

// One process-wide cell; empty until start-up stores the handle.
class AppHandleCell {
 public:
  // Replaces, and so releases, any handle stored before.
  void set(std::shared_ptr<AppHandle> handle);

  // A copy of the stored handle (nullptr when none), for callers that use it outside the lock.
  std::shared_ptr<AppHandle> get() const;

  // Runs `use(const AppHandle*)` with the cell locked; the pointer is null when no handle is stored.
  template <class F>
  decltype(auto) with(F&& use) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(use)(static_cast<const AppHandle*>(handle_.get()));
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AppHandle> handle_;
};

AppHandleCell& app_handle_cell();

void set_app_handle(std::shared_ptr<AppHandle> handle);

}  // namespace utils
