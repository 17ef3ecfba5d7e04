#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tty/local_shell/providers/linux_shells.hpp"
#include "tty/local_shell/registry.hpp"

namespace {

// A machine described by a few maps: what the provider asks, it gets from here.
class FakeProbe final : public tty::ShellProbe {
 public:
  std::map<std::string, std::string, std::less<>> vars;
  std::map<std::string, std::string, std::less<>> files;
  std::set<std::string, std::less<>> executables;

  std::optional<std::string> env(std::string_view name) const override { return lookup(vars, name); }
  std::optional<std::string> registry(tty::RegistryRoot, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  bool exists(std::string_view path) const override { return executables.contains(path) || files.contains(path); }
  bool is_dir(std::string_view) const override { return false; }
  std::optional<std::string> which(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> read_file(std::string_view path) const override { return lookup(files, path); }
  bool is_executable_regular_file(std::string_view path) const override { return executables.contains(path); }

 private:
  static std::optional<std::string> lookup(const std::map<std::string, std::string, std::less<>>& map,
                                           std::string_view key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
};

struct Found {
  std::string id;
  std::string command;
  bool operator==(const Found&) const = default;
};

std::vector<Found> summarise(const std::vector<tty::ShellConfig>& shells) {
  std::vector<Found> out;
  for (const auto& shell : shells) out.push_back({shell.id, shell.command});
  return out;
}

void PrintTo(const Found& f, std::ostream* os) { *os << f.id << "=" << f.command; }

TEST(LinuxShellProvider, DetectsShellsByTable) {
  struct Case {
    const char* name;
    std::optional<std::string> shell_var;
    std::optional<std::string> etc_shells;
    std::vector<std::string> executables;
    std::vector<Found> expected;
  };
  const std::vector<Case> cases = {
      {"merged /usr lists each shell twice; the first path of a name wins",
       std::nullopt,
       "# /etc/shells: valid login shells\n/bin/sh\n/usr/bin/sh\n/bin/bash\n/usr/bin/bash\n",
       {"/bin/sh", "/usr/bin/sh", "/bin/bash", "/usr/bin/bash"},
       {{"sh", "/bin/sh"}, {"bash", "/bin/bash"}}},
      {"$SHELL comes first and claims its name",
       "/usr/bin/zsh",
       "/bin/bash\n/bin/zsh\n",
       {"/bin/bash", "/bin/zsh", "/usr/bin/zsh"},
       {{"zsh", "/usr/bin/zsh"}, {"bash", "/bin/bash"}}},
      {"blank lines, surrounding blanks, CR LF and comments",
       std::nullopt,
       "\n   \n  /bin/dash  \r\n\t# /bin/fish\n#/bin/ksh\n",
       {"/bin/dash", "/bin/fish", "/bin/ksh"},
       {{"dash", "/bin/dash"}}},
      {"listed programs that are missing or not executable are skipped, and do not claim the name",
       std::nullopt,
       "/bin/bash\n/opt/gone/tcsh\n/usr/bin/bash\n",
       {"/usr/bin/bash"},
       {{"bash", "/usr/bin/bash"}}},
      {"relative paths are never taken, from $SHELL or the file",
       "bash",
       "bin/sh\n./zsh\n/bin/sh\n",
       {"bash", "bin/sh", "./zsh", "/bin/sh"},
       {{"sh", "/bin/sh"}}},
      {"$SHELL that is not executable falls back to the file",
       "/usr/local/bin/fish",
       "/bin/bash\n",
       {"/bin/bash"},
       {{"bash", "/bin/bash"}}},
      {"no $SHELL and no /etc/shells: nothing", std::nullopt, std::nullopt, {"/bin/bash"}, {}},
      {"a path that ends in a slash names no program", std::nullopt, "/bin/\n", {"/bin/"}, {}},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    if (c.shell_var) probe.vars["SHELL"] = *c.shell_var;
    if (c.etc_shells) probe.files[std::string(tty::LinuxShellProvider::kShellsFile)] = *c.etc_shells;
    for (const auto& e : c.executables) probe.executables.insert(e);
    auto found = tty::LinuxShellProvider().detect(probe);
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(summarise(*found), c.expected) << c.name;
  }
}

TEST(LinuxShellProvider, ConfigurationHasNoArgumentsEnvironmentOrDirectory) {
  FakeProbe probe;
  probe.files["/etc/shells"] = "/bin/bash\n";
  probe.executables.insert("/bin/bash");
  auto found = tty::LinuxShellProvider().detect(probe);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0], (tty::ShellConfig{"bash", "bash", "/bin/bash", {}, std::nullopt, {}}));
}

class FixedProvider final : public tty::ShellProvider {
 public:
  FixedProvider(std::string name, utils::Result<std::vector<tty::ShellConfig>> result)
      : name_(std::move(name)), result_(std::move(result)) {}
  utils::Result<std::vector<tty::ShellConfig>> detect(const tty::ShellProbe&) const override { return result_; }
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "fixed"; }

 private:
  std::string name_;
  utils::Result<std::vector<tty::ShellConfig>> result_;
};

tty::ShellConfig shell(std::string id) { return tty::ShellConfig{id, id, "/bin/" + id, {}, std::nullopt, {}}; }

TEST(ShellRegistry, ProbeKeepsProviderOrderAndSurvivesAFailingProvider) {
  tty::ShellProviderList providers{
      std::make_shared<FixedProvider>("First", std::vector{shell("a"), shell("b")}),
      std::make_shared<FixedProvider>("Broken", utils::fail("registry unreadable")),
      std::make_shared<FixedProvider>("Empty", std::vector<tty::ShellConfig>{}),
      std::make_shared<FixedProvider>("Last", std::vector{shell("c")}),
  };
  std::ostringstream diagnostics;
  auto shells = tty::probe_shell_providers(providers, FakeProbe{}, diagnostics);
  EXPECT_EQ(summarise(shells), (std::vector<Found>{{"a", "/bin/a"}, {"b", "/bin/b"}, {"c", "/bin/c"}}));
  EXPECT_EQ(diagnostics.str(), "Provider Broken failed: registry unreadable\n");
}

TEST(ShellRegistry, FindMatchesTheIdByteForByte) {
  FakeProbe probe;
  probe.files["/etc/shells"] = "/bin/bash\n/bin/sh\n";
  probe.executables = {"/bin/bash", "/bin/sh"};
  EXPECT_EQ(tty::find_builtin_shell("sh", probe).value().command, "/bin/sh");
  for (const char* id : {"BASH", "bash ", "", "/bin/bash", "ba"}) {
    EXPECT_FALSE(tty::find_builtin_shell(id, probe).has_value()) << id;
  }
}

TEST(ShellRegistry, RegistryIsBuiltOnceAndTheRealProbeFindsWhatTheMachineHas) {
  EXPECT_EQ(&tty::get_shell_providers(), &tty::get_shell_providers());
  const auto shells = tty::list_builtin_shells();
  std::set<std::string> ids;
  for (const auto& s : shells) {
    EXPECT_TRUE(ids.insert(s.id).second) << "duplicate id " << s.id;
    EXPECT_EQ(s.command.front(), '/') << s.command;
    EXPECT_TRUE(tty::system_shell_probe().is_executable_regular_file(s.command)) << s.command;
  }
  // Every Debian system lists /bin/sh.
  EXPECT_TRUE(ids.contains("sh"));
}

}  // namespace
