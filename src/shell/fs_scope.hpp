#pragma once
// The directories the file-system built-ins may touch: the application's configuration, data,
// cache and log directories, each itself and everything below it. A path is judged after it has
// been made canonical (links and ".." resolved as far as the path exists), and "below" means by
// whole components, so ".../com.example.app-evil" is not below ".../com.example.app".
#include <filesystem>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace shell {

class FsScope {
 public:
  explicit FsScope(std::vector<std::filesystem::path> roots);

  // The application's scope, from the current environment.
  static FsScope application();

  // The canonical form of `path` when the scope holds it; else "path not allowed: <path>".
  // Relative paths are refused: they would depend on the working directory.
  utils::Result<std::filesystem::path> resolve(const std::string& path) const;

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;  // canonical
};

// True when `path` is `root` or lies below it by whole components (both already canonical).
bool within(const std::filesystem::path& root, const std::filesystem::path& path);

std::string path_not_allowed_text(const std::string& path);

}  // namespace shell
