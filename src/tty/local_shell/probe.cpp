#include "tty/local_shell/probe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "utils/json/writer.hpp"

namespace tty {

namespace {

// Files the providers read are a few lines long; anything bigger is not what they look for.
constexpr std::size_t kMaxProbeFileBytes = 1 << 20;

bool stat_path(std::string_view path, struct stat& info) {
  if (path.empty()) return false;
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return false;
  return ::stat(text.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> SystemShellProbe::env(std::string_view name) const {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!utils::json::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> SystemShellProbe::registry(RegistryRoot, std::string_view, std::string_view) const {
  return std::nullopt;
}

bool SystemShellProbe::exists(std::string_view path) const {
  struct stat info {};
  return stat_path(path, info);
}

bool SystemShellProbe::is_dir(std::string_view path) const {
  struct stat info {};
  return stat_path(path, info) && S_ISDIR(info.st_mode);
}

bool SystemShellProbe::is_executable_regular_file(std::string_view path) const {
  struct stat info {};
  if (!stat_path(path, info) || !S_ISREG(info.st_mode)) return false;
  return ::access(std::string(path).c_str(), X_OK) == 0;
}

std::optional<std::string> SystemShellProbe::which(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_regular_file(name)) return std::string(name);
    return std::nullopt;
  }
  const auto path = env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  for (;;) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry means the current directory, as for the shell's own lookup.
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += name;
    if (is_executable_regular_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> SystemShellProbe::read_file(std::string_view path) const {
  struct stat info {};
  if (!stat_path(path, info) || !S_ISREG(info.st_mode)) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(std::string(path).c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < kMaxProbeFileBytes) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    if (got == 0) break;
    text.append(buffer, got);
  }
  if (std::ferror(file.get())) return std::nullopt;
  if (text.size() > kMaxProbeFileBytes) text.resize(kMaxProbeFileBytes);
  return text;
}

const ShellProbe& system_shell_probe() {
  static const SystemShellProbe probe;
  return probe;
}

}  // namespace tty
