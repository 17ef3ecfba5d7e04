#include "shell/fs_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "shell/app_config.hpp"
#include "utils/dirs.hpp"

namespace shell {
namespace {

std::filesystem::path canonical_form(const std::filesystem::path& path) {
  std::error_code ec;
  auto made = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::filesystem::path{} : made.lexically_normal();
}

}  // namespace

bool within(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (root.empty() || path.empty()) return false;
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) return true;  // a trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

std::string path_not_allowed_text(const std::string& path) { return "path not allowed: " + path; }

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

FsScope::FsScope(std::vector<std::filesystem::path> roots, std::vector<std::filesystem::path> excluded) {
  for (const auto& root : roots) {
    auto made = canonical_form(root);
    if (!made.empty()) roots_.push_back(std::move(made));
  }
  for (const auto& entry : excluded) {
    auto made = canonical_form(entry);
    if (!made.empty()) excluded_.push_back(std::move(made));
  }
}

FsScope FsScope::application() {
  std::vector<std::filesystem::path> roots;
  const auto& id = app_config().identifier;
  for (auto dir : {utils::dirs::app_config_dir(id), utils::dirs::app_data_dir(id), utils::dirs::app_cache_dir(id)}) {
    if (dir) roots.push_back(*dir);
  }
  // The key-value store is the back end's: a page that could write it could change what the
  // back end trusts.
  std::vector<std::filesystem::path> excluded;
  if (auto data = utils::dirs::app_data_dir(id)) excluded.push_back(*data / "app_data.json");
  return FsScope(std::move(roots), std::move(excluded));
}

utils::Result<std::filesystem::path> FsScope::resolve(const std::string& path) const {
  std::filesystem::path given(path);
  if (path.empty() || !given.is_absolute() || path.find('\0') != std::string::npos) {
    return utils::fail(path_not_allowed_text(path));
  }
  auto made = canonical_form(given);
  if (std::find(excluded_.begin(), excluded_.end(), made) != excluded_.end()) {
    return utils::fail(path_not_allowed_text(path));
  }
  for (const auto& root : roots_) {
    if (within(root, made)) return made;
  }
  return utils::fail(path_not_allowed_text(path));
}

utils::Result<ScopedEntry> FsScope::open(const std::string& path, const char* what, bool make_parents) const {
  auto made = resolve(path);
  if (!made) return std::unexpected(made.error());
  auto failed = [&](int error) {
    return utils::fail(fmt::format("{} {}: {}", what, made->string(), std::generic_category().message(error)));
  };
  if (!made->has_parent_path() || made->filename().empty() || *made == made->root_path()) return failed(EINVAL);

  // The canonical path has no links in it: any met on the way was swapped in since.
  OwnedFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed(errno);
  const std::filesystem::path parent = made->parent_path();
  for (const auto& part : parent.relative_path()) {
    int next = ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && make_parents) {
      if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
      next = ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return failed(errno);
    dir = OwnedFd(next);
  }
  ScopedEntry entry;
  entry.dir = std::move(dir);
  entry.name = made->filename().string();
  entry.path = *made;
  entry.is_root = std::find(roots_.begin(), roots_.end(), *made) != roots_.end();
  return entry;
}

}  // namespace shell
