#include "tty/local_shell/providers/win_path.hpp"
#include "tty/local_shell/providers/windows/windows_providers.hpp"

namespace tty {
namespace {

bool is_msys2_root(const ShellProbe& probe, const std::string& dir) {
  return probe.is_dir(dir) && win_path::is_executable_file(probe, win_path::join(dir, "msys2.exe"));
}

std::optional<std::string> find_root(const ShellProbe& probe) {
  if (auto launcher = probe.which("msys2")) {
    if (auto dir = win_path::parent(*launcher)) return dir;
  }
  if (auto bash = probe.which("bash"); bash && bash->find("msys") != std::string::npos) {
    // ...\usr\bin\bash.exe: the root holds usr.
    if (auto root = win_path::ancestor(*bash, 3)) return root;
  }
  for (const char* dir : {"C:\\msys64", "C:\\msys32", "C:\\MSYS2"}) {
    if (is_msys2_root(probe, dir)) return std::string(dir);
  }
  auto profile = probe.env("USERPROFILE");
  if (!profile) return std::nullopt;
  for (const char* below : {"\\msys64", "\\msys32", "\\scoop\\apps\\msys2\\current"}) {
    std::string dir = *profile + below;
    if (is_msys2_root(probe, dir)) return dir;
  }
  return std::nullopt;
}

}  // namespace

utils::Result<std::vector<ShellConfig>> Msys2Provider::detect(const ShellProbe& probe) const {
  auto root = find_root(probe);
  if (!root) return std::vector<ShellConfig>{};
  // The first root found decides; an incomplete one ends the search.
  const std::string bash = win_path::join(win_path::join(win_path::join(*root, "usr"), "bin"), "bash.exe");
  if (!win_path::is_executable_file(probe, bash)) return std::vector<ShellConfig>{};
  auto shell = [&](const char* id, const char* name, const char* system) {
    return ShellConfig{id, name, bash, {"--login", "-i"}, std::nullopt, {{"MSYSTEM", system}, {"TERM", "xterm-256color"}}};
  };
  return std::vector<ShellConfig>{shell("msys2-msys", "MSYS2 MSYS", "MSYS"),
                                  shell("msys2-mingw64", "MSYS2 MinGW64", "MINGW64"),
                                  shell("msys2-mingw32", "MSYS2 MinGW32", "MINGW32")};
}

}  // namespace tty
