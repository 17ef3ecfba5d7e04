#include "tty/local_shell/providers/win_path.hpp"
#include "tty/local_shell/providers/windows/windows_providers.hpp"

namespace tty {

utils::Result<std::vector<ShellConfig>> CygwinProvider::detect(const ShellProbe& probe) const {
  struct Install {
    const char* key;
    const char* id;
    const char* name;
  };
  std::vector<ShellConfig> shells;
  for (const Install& install : {Install{"Software\\Cygwin\\setup", "cygwin64", "Cygwin 64-bit"},
                                 Install{"Software\\WOW6432Node\\Cygwin\\setup", "cygwin32", "Cygwin 32-bit"}}) {
    auto root = probe.registry(RegistryRoot::local_machine, install.key, "rootdir");
    if (!root) continue;
    std::string bash = win_path::join(win_path::join(*root, "bin"), "bash.exe");
    if (!win_path::is_executable_file(probe, bash)) continue;
    shells.push_back(ShellConfig{install.id, install.name, std::move(bash), {"--login", "-i"}, std::nullopt,
                                 {{"TERM", "xterm-256color"}, {"CYGWIN", "nodosfilewarning"}}});
  }
  return shells;
}

}  // namespace tty
