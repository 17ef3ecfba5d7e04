#pragma once
// The directories the file-system built-ins may touch: the application's configuration, data,
// cache and log directories, each itself and everything below it. A path is judged after it has
// been made canonical (links and ".." resolved as far as the path exists), and "below" means by
// whole components, so ".../com.example.app-evil" is not below ".../com.example.app".
//
// Judging and using a path are one step: `open` holds the directory of the judged entry, opened
// from "/" one component at a time without following links, and the built-ins work on the entry
// through that directory (the *at calls, never following a link in the last component). A link
// swapped in after the judgement therefore leads nowhere.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/error.hpp"

namespace shell {

// An open descriptor, closed with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One judged entry: the directory that holds it and its name there.
struct ScopedEntry {
  OwnedFd dir;
  std::string name;
  std::filesystem::path path;  // canonical, for messages
  bool is_root = false;        // the entry is one of the scope's directories itself
};

class FsScope {
 public:
  // `excluded`: entries inside the roots that no page may reach.
  explicit FsScope(std::vector<std::filesystem::path> roots, std::vector<std::filesystem::path> excluded = {});

  // The application's scope, from the current environment.
  static FsScope application();

  // The canonical form of `path` when the scope holds it; else "path not allowed: <path>".
  // Relative paths are refused: they would depend on the working directory.
  utils::Result<std::filesystem::path> resolve(const std::string& path) const;

  // Judges `path` and opens the directory that holds it. With `make_parents`, missing
  // directories on the way are created (0700). Fails with the resolve text, or with the
  // system's reason after "<what> <path>: ".
  utils::Result<ScopedEntry> open(const std::string& path, const char* what, bool make_parents = false) const;

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;     // canonical
  std::vector<std::filesystem::path> excluded_;  // canonical
};

// True when `path` is `root` or lies below it by whole components (both already canonical).
bool within(const std::filesystem::path& root, const std::filesystem::path& path);

std::string path_not_allowed_text(const std::string& path);

}  // namespace shell
