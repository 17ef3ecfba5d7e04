#include "shell/fs_scope.hpp"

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

FsScope::FsScope(std::vector<std::filesystem::path> roots) {
  for (const auto& root : roots) {
    auto made = canonical_form(root);
    if (!made.empty()) roots_.push_back(std::move(made));
  }
}

FsScope FsScope::application() {
  std::vector<std::filesystem::path> roots;
  const auto& id = app_config().identifier;
  for (auto dir : {utils::dirs::app_config_dir(id), utils::dirs::app_data_dir(id), utils::dirs::app_cache_dir(id)}) {
    if (dir) roots.push_back(*dir);
  }
  return FsScope(std::move(roots));
}

utils::Result<std::filesystem::path> FsScope::resolve(const std::string& path) const {
  std::filesystem::path given(path);
  if (path.empty() || !given.is_absolute() || path.find('\0') != std::string::npos) {
    return utils::fail(path_not_allowed_text(path));
  }
  auto made = canonical_form(given);
  for (const auto& root : roots_) {
    if (within(root, made)) return made;
  }
  return utils::fail(path_not_allowed_text(path));
}

}  // namespace shell
