// The Windows shell providers' detection rules, against a fake machine.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "tty/local_shell/providers/win_path.hpp"
#include "tty/local_shell/providers/windows/windows_providers.hpp"

namespace {

using tty::RegistryRoot;
using tty::ShellConfig;

class FakeProbe final : public tty::ShellProbe {
 public:
  std::map<std::string, std::string> vars;
  std::map<std::tuple<RegistryRoot, std::string, std::string>, std::string> values;
  std::set<std::string> files, dirs;
  std::map<std::string, std::string> on_path;  // which(name) -> path

  std::optional<std::string> env(std::string_view name) const override { return find(vars, std::string(name)); }
  std::optional<std::string> registry(RegistryRoot root, std::string_view key, std::string_view value) const override {
    auto it = values.find({root, std::string(key), std::string(value)});
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool exists(std::string_view path) const override {
    return files.contains(std::string(path)) || dirs.contains(std::string(path));
  }
  bool is_dir(std::string_view path) const override { return dirs.contains(std::string(path)); }
  std::optional<std::string> which(std::string_view name) const override { return find(on_path, std::string(name)); }
  std::optional<std::string> read_file(std::string_view) const override { return std::nullopt; }
  bool is_executable_regular_file(std::string_view path) const override { return files.contains(std::string(path)); }

 private:
  static std::optional<std::string> find(const std::map<std::string, std::string>& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
};

std::vector<ShellConfig> detect(const tty::ShellProvider& provider, const FakeProbe& probe) {
  auto found = provider.detect(probe);
  EXPECT_TRUE(found);
  return found ? *found : std::vector<ShellConfig>{};
}

std::vector<std::string> commands(const std::vector<ShellConfig>& shells) {
  std::vector<std::string> out;
  for (const auto& s : shells) out.push_back(s.command);
  return out;
}

TEST(WinPath, Components) {
  using namespace tty::win_path;
  EXPECT_EQ(join("C:\\msys64", "usr"), "C:\\msys64\\usr");
  EXPECT_EQ(join("C:\\", "usr"), "C:\\usr");
  EXPECT_EQ(join("", "pwsh.exe"), "pwsh.exe");
  EXPECT_EQ(parent("C:\\a\\b.exe"), "C:\\a");
  EXPECT_EQ(parent("C:\\a"), "C:\\");
  EXPECT_EQ(parent("C:\\"), std::nullopt);
  EXPECT_EQ(parent("bash.exe"), "");
  EXPECT_EQ(ancestor("C:\\tools\\msys64\\usr\\bin\\bash.exe", 3), "C:\\tools\\msys64");
  EXPECT_EQ(ancestor("C:\\bash.exe", 3), std::nullopt);
  EXPECT_EQ(file_name("C:\\x/y\\z.ps1"), "z.ps1");
  EXPECT_EQ(extension("C:\\a.b\\tool.EXE"), "EXE");
  EXPECT_EQ(extension("C:\\dir\\.bashrc"), std::nullopt);
  EXPECT_EQ(extension("C:\\dir\\.."), std::nullopt);
  EXPECT_EQ(extension("C:\\a.b\\tool"), std::nullopt);

  FakeProbe probe;
  probe.files = {"C:\\t\\run.CMD", "C:\\t\\tool", "C:\\t\\x.txt"};
  probe.dirs = {"C:\\t\\dir.exe"};
  EXPECT_TRUE(is_executable_file(probe, "C:\\t\\run.CMD"));
  EXPECT_TRUE(is_executable_file(probe, "C:\\t\\dir.exe"));  // directories pass
  EXPECT_FALSE(is_executable_file(probe, "C:\\t\\tool"));
  EXPECT_FALSE(is_executable_file(probe, "C:\\t\\x.txt"));
  EXPECT_FALSE(is_executable_file(probe, "C:\\t\\missing.exe"));
}

TEST(WindowsProviders, StockShells) {
  struct Case {
    const char* name;
    std::function<void(FakeProbe&)> machine;
    std::string powershell;
  };
  const std::vector<Case> cases = {
      {"nothing installed", [](FakeProbe&) {}, "powershell.exe"},
      {"pwsh on the path: bare name", [](FakeProbe& p) { p.on_path["pwsh.exe"] = "C:\\PS\\pwsh.exe"; }, "pwsh.exe"},
      {"only powershell on the path",
       [](FakeProbe& p) { p.on_path["powershell.exe"] = "C:\\W\\powershell.exe"; }, "powershell.exe"},
      {"the user's WindowsApps copy",
       [](FakeProbe& p) {
         p.vars["USERPROFILE"] = "C:\\Users\\u";
         p.vars["SystemRoot"] = "C:\\Win";
         p.files = {"C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\pwsh.exe",
                    "C:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"};
       },
       "C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\pwsh.exe"},
      {"below SystemRoot",
       [](FakeProbe& p) {
         p.vars["SystemRoot"] = "C:\\Win";
         p.files = {"C:\\Win\\System32\\powershell.exe", "C:\\Win\\powershell.exe"};
       },
       "C:\\Win\\System32\\powershell.exe"},
      {"C:\\Windows stands in only for the last candidate",
       [](FakeProbe& p) { p.files = {"C:\\Windows\\System32\\powershell.exe", "C:\\Windows\\powershell.exe"}; },
       "C:\\Windows\\powershell.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProbe probe;
    c.machine(probe);
    auto shells = detect(tty::WindowsStockProvider{}, probe);
    ASSERT_EQ(shells.size(), 2u);
    EXPECT_EQ(shells[0], (ShellConfig{"cmd", "CMD (stock)", "cmd.exe", {}, std::nullopt, {}}));
    EXPECT_EQ(shells[1], (ShellConfig{"powershell", "PowerShell", c.powershell, {"-nologo"}, std::nullopt, {}}));
  }
}

TEST(WindowsProviders, PowerShellCore) {
  const std::tuple<RegistryRoot, std::string, std::string> app_paths{
      RegistryRoot::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\pwsh.exe", ""};
  struct Case {
    const char* name;
    std::function<void(FakeProbe&)> machine;
    std::optional<std::string> program;
  };
  const std::vector<Case> cases = {
      {"nothing", [](FakeProbe&) {}, std::nullopt},
      {"App Paths",
       [&](FakeProbe& p) {
         p.values[app_paths] = "C:\\PS7\\pwsh.exe";
         p.files = {"C:\\PS7\\pwsh.exe"};
       },
       "C:\\PS7\\pwsh.exe"},
      {"App Paths without an accepted extension: the path decides",
       [&](FakeProbe& p) {
         p.values[app_paths] = "C:\\PS7\\pwsh";
         p.files = {"C:\\PS7\\pwsh", "C:\\bin\\pwsh.exe"};
         p.vars["PATH"] = "C:\\nothing;C:\\bin";
       },
       "C:\\bin\\pwsh.exe"},
      {"App Paths naming a missing file",
       [&](FakeProbe& p) {
         p.values[app_paths] = "C:\\gone\\pwsh.exe";
         p.vars["PATH"] = "C:\\bin;";
         p.files = {"pwsh.exe"};  // an empty last PATH entry: the bare name
       },
       "pwsh.exe"},
      {"the platform lookup last", [](FakeProbe& p) { p.on_path["pwsh"] = "C:\\x\\pwsh.EXE"; }, "C:\\x\\pwsh.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProbe probe;
    c.machine(probe);
    auto shells = detect(tty::PowerShellCoreProvider{}, probe);
    if (!c.program) {
      EXPECT_TRUE(shells.empty());
      continue;
    }
    ASSERT_EQ(shells.size(), 1u);
    EXPECT_EQ(shells[0], (ShellConfig{"powershell-core", "PowerShell Core", *c.program, {"-NoLogo"}, std::nullopt, {}}));
  }
}

TEST(WindowsProviders, GitBashAndWsl) {
  FakeProbe probe;
  EXPECT_TRUE(detect(tty::GitBashProvider{}, probe).empty());
  probe.values[{RegistryRoot::current_user, "Software\\GitForWindows", "InstallPath"}] = "D:\\Git";
  EXPECT_EQ(commands(detect(tty::GitBashProvider{}, probe)), std::vector<std::string>{"D:\\Git\\bin\\bash.exe"});
  probe.values[{RegistryRoot::local_machine, "Software\\GitForWindows", "InstallPath"}] = "C:\\Program Files\\Git";
  auto shells = detect(tty::GitBashProvider{}, probe);
  ASSERT_EQ(shells.size(), 1u);  // the path is not checked
  EXPECT_EQ(shells[0], (ShellConfig{"git-bash", "Git Bash", "C:\\Program Files\\Git\\bin\\bash.exe", {"--login", "-i"},
                                    std::nullopt, {}}));
  EXPECT_TRUE(detect(tty::WslProvider{}, probe).empty());
}

TEST(WindowsProviders, Msys2) {
  const std::string complete = "C:\\msys64";
  auto install = [](FakeProbe& p, const std::string& root) {
    p.dirs.insert(root);
    p.files.insert(root + "\\msys2.exe");
    p.files.insert(root + "\\usr\\bin\\bash.exe");
  };
  struct Case {
    const char* name;
    std::function<void(FakeProbe&)> machine;
    std::optional<std::string> root;
  };
  const std::vector<Case> cases = {
      {"nothing", [](FakeProbe&) {}, std::nullopt},
      {"bash on the path below msys64",
       [&](FakeProbe& p) {
         p.on_path["bash"] = "C:\\tools\\msys64\\usr\\bin\\bash.exe";
         p.files.insert("C:\\tools\\msys64\\usr\\bin\\bash.exe");
       },
       "C:\\tools\\msys64"},
      {"a bash elsewhere is ignored",
       [&](FakeProbe& p) {
         p.on_path["bash"] = "C:\\Git\\usr\\bin\\bash.exe";
         install(p, complete);
       },
       complete},
      {"the launcher on the path",
       [&](FakeProbe& p) {
         p.on_path["msys2"] = "E:\\m2\\msys2.exe";
         p.files.insert("E:\\m2\\usr\\bin\\bash.exe");
       },
       "E:\\m2"},
      {"a found root without bash ends the search",
       [&](FakeProbe& p) {
         p.on_path["msys2"] = "E:\\m2\\msys2.exe";
         install(p, complete);
       },
       std::nullopt},
      {"below the user's profile",
       [&](FakeProbe& p) {
         p.vars["USERPROFILE"] = "C:\\Users\\u";
         install(p, "C:\\Users\\u\\scoop\\apps\\msys2\\current");
       },
       "C:\\Users\\u\\scoop\\apps\\msys2\\current"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProbe probe;
    c.machine(probe);
    auto shells = detect(tty::Msys2Provider{}, probe);
    if (!c.root) {
      EXPECT_TRUE(shells.empty());
      continue;
    }
    const std::string bash = *c.root + "\\usr\\bin\\bash.exe";
    ASSERT_EQ(shells.size(), 3u);
    EXPECT_EQ(shells[0], (ShellConfig{"msys2-msys", "MSYS2 MSYS", bash, {"--login", "-i"}, std::nullopt,
                                      {{"MSYSTEM", "MSYS"}, {"TERM", "xterm-256color"}}}));
    EXPECT_EQ(shells[1].id, "msys2-mingw64");
    EXPECT_EQ(shells[1].env.at("MSYSTEM"), "MINGW64");
    EXPECT_EQ(shells[2].id, "msys2-mingw32");
    EXPECT_EQ(shells[2].name, "MSYS2 MinGW32");
  }
}

TEST(WindowsProviders, CmderQuotesItsRootForPowerShell) {
  FakeProbe probe;
  EXPECT_TRUE(detect(tty::CmderProvider{}, probe).empty());
  struct Case {
    std::string root, command_argument;
  };
  for (const auto& c : std::vector<Case>{
           {"C:\\cmder", "Invoke-Expression '. ''C:\\cmder\\vendor\\profile.ps1'''"},
           {"C:\\Users\\O'Brien\\cmder", "Invoke-Expression '. ''C:\\Users\\O''''Brien\\cmder\\vendor\\profile.ps1'''"},
       }) {
    probe.vars["CMDER_ROOT"] = c.root;  // not checked for existence
    auto shells = detect(tty::CmderProvider{}, probe);
    ASSERT_EQ(shells.size(), 2u);
    EXPECT_EQ(shells[0], (ShellConfig{"cmder", "Cmder", "cmd.exe", {"/k", c.root + "\\vendor\\init.bat"}, std::nullopt,
                                      {{"TERM", "cygwin"}}}));
    EXPECT_EQ(shells[1], (ShellConfig{"cmderps",
                                      "Cmder PowerShell",
                                      "powershell.exe",
                                      {"-ExecutionPolicy", "Bypass", "-nologo", "-noprofile", "-noexit", "-command",
                                       c.command_argument},
                                      std::nullopt,
                                      {}}));
  }
}

TEST(WindowsProviders, Cygwin) {
  FakeProbe probe;
  probe.values[{RegistryRoot::local_machine, "Software\\WOW6432Node\\Cygwin\\setup", "rootdir"}] = "C:\\cygwin";
  probe.values[{RegistryRoot::local_machine, "Software\\Cygwin\\setup", "rootdir"}] = "C:\\cygwin";
  EXPECT_TRUE(detect(tty::CygwinProvider{}, probe).empty());  // no bash there
  probe.files.insert("C:\\cygwin\\bin\\bash.exe");
  auto shells = detect(tty::CygwinProvider{}, probe);
  ASSERT_EQ(shells.size(), 2u);
  EXPECT_EQ(shells[0], (ShellConfig{"cygwin64", "Cygwin 64-bit", "C:\\cygwin\\bin\\bash.exe", {"--login", "-i"},
                                    std::nullopt, {{"TERM", "xterm-256color"}, {"CYGWIN", "nodosfilewarning"}}}));
  EXPECT_EQ(shells[1].id, "cygwin32");
  EXPECT_EQ(shells[1].name, "Cygwin 32-bit");
}

TEST(WindowsProviders, AFullProbeListsTheGroupsInProviderOrder) {
  FakeProbe probe;
  std::ostringstream diagnostics;
  auto bare = tty::probe_shell_providers(tty::windows_shell_providers(), probe, diagnostics);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0].id, "cmd");
  EXPECT_EQ(bare[1].id, "powershell");

  probe.on_path["pwsh"] = "C:\\PS\\pwsh.exe";
  probe.values[{RegistryRoot::local_machine, "Software\\GitForWindows", "InstallPath"}] = "C:\\Git";
  probe.vars["CMDER_ROOT"] = "C:\\cmder";
  std::vector<std::string> ids;
  for (const auto& shell : tty::probe_shell_providers(tty::windows_shell_providers(), probe, diagnostics))
    ids.push_back(shell.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"cmd", "powershell", "powershell-core", "git-bash", "cmder", "cmderps"}));
  EXPECT_TRUE(diagnostics.str().empty());
  ASSERT_EQ(tty::windows_shell_providers().size(), 7u);
  EXPECT_EQ(tty::windows_shell_providers()[2]->name(), "WSL Provider");
}

}  // namespace
