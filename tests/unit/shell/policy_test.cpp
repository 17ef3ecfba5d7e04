// Who may call what, which paths the file built-ins may touch, what the opener hands to the
// desktop, and where a page may navigate.
#include <gtest/gtest.h>

#include "shell/allowlist.hpp"
#include "shell/app_config.hpp"
#include "shell/fs_scope.hpp"
#include "shell/opener.hpp"
#include "shell/origin.hpp"
#include "support.hpp"

namespace {

using shell::Allowlist;

TEST(Allowlist, GrantsByWindowLabel) {
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:updater|check", "Norvik", true},
      {"plugin:updater|download_and_install", "Norvik", true},
      {"plugin:updater|check", "main", true},
      {"plugin:updater|check", "编辑器x", false},
      {"plugin:updater|download_and_install", "编辑器0cc175b9", false},
      {"plugin:window|set_focus", "编辑器x", true},
      {"plugin:window|toggle_maximize", "编辑器x", true},
      {"plugin:window|create", "编辑器x", true},
      {"plugin:event|emit", "编辑器x", true},
      {"plugin:clipboard-manager|read_text", "编辑器x", true},
      {"plugin:clipboard-manager|write_text", "编辑器x", true},
      {"plugin:dialog|open", "编辑器x", true},
      {"plugin:shell|open", "编辑器x", true},
      {"plugin:fs|read_file", "Norvik", true},
      // "编辑器" alone is matched by the "*" that may be empty.
      {"plugin:window|minimize", "编辑器", true},
      {"plugin:window|minimize", "x编辑器", false},
      {"plugin:window|minimize", "other", false},
      {"plugin:event|emit", "other", false},
      {"plugin:window|minimize", "norvik", false},
      {"plugin:window|minimize", "NORVIK", false},
      {"plugin:window|minimize", "", false},
      {"plugin:window|destroy", "Norvik", false},
      {"plugin:store|get", "Norvik", false},
      {"plugin:store|set", "Norvik", false},
      {"plugin:shell|execute", "Norvik", false},
      {"plugin:webview|create_webview_window", "Norvik", true},
      {"plugin:webview|set_webview_zoom", "Norvik", false},
      {"plugin:window|minimize ", "Norvik", false},
      {"plugin:Window|minimize", "Norvik", false},
  };
  const auto& list = Allowlist::application();
  for (const auto& c : cases) {
    EXPECT_EQ(list.allows(c.key, c.label), c.allowed) << c.key << " in " << c.label;
  }
}

TEST(Allowlist, RefusalNamesKeyAndWindow) {
  EXPECT_EQ(Allowlist::application().check("plugin:updater|check", "编辑器x"),
            "`plugin:updater|check` is not allowed in window `编辑器x`");
  EXPECT_EQ(Allowlist::application().check("plugin:updater|check", "Norvik"), std::nullopt);
}

TEST(Allowlist, EveryEditorWindowHasTheWholeSecondSet) {
  // Everything granted to the main window except the updater is granted to editor windows too.
  const auto& list = Allowlist::application();
  int checked = 0;
  for (const auto& entry : list.entries()) {
    const bool updater = entry.key.starts_with("plugin:updater|");
    EXPECT_EQ(list.allows(entry.key, "编辑器e2e"), !updater) << entry.key;
    EXPECT_TRUE(list.allows(entry.key, "Norvik")) << entry.key;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(LabelGlob, MatchesRunsOfBytes) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"*", "", true},          {"*", "abc", true},      {"a*c", "abc", true},    {"a*c", "ac", true},
      {"a*c", "abcb", false},   {"a*b*c", "axbyc", true}, {"a*b*c", "axbyd", false}, {"abc", "abc", true},
      {"abc", "abcd", false},   {"**", "x", true},        {"a*", "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::label_matches(c.pattern, c.label), c.match) << c.pattern << " ~ " << c.label;
}

class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "data" / "com.example.app";
    std::filesystem::create_directories(root / "logs");
    std::filesystem::create_directories(tmp.path() / "data" / "com.example.app-evil");
    std::filesystem::create_directories(tmp.path() / "outside");
    shell_test::write_file(tmp.path() / "outside" / "secret", "x");
    std::filesystem::create_symlink(tmp.path() / "outside", root / "link-out");
    std::filesystem::create_symlink(root / "logs", root / "link-in");
  }
  shell_test::TempDir tmp;
  std::filesystem::path root;
};

TEST_F(FsScopeTest, AllowsTheDirectoriesAndWhatIsBelowThemOnly) {
  shell::FsScope scope({root});
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::string r = root.string();
  const Case cases[] = {
      {r, true},
      {r + "/", true},
      {r + "/logs/today.log", true},
      {r + "/new/file.txt", true},  // does not exist yet
      {r + "/link-in/x", true},     // a link that stays inside
      {r + "/../outside/secret", false},
      {r + "/logs/../../com.example.app-evil/x", false},
      {r + "-evil/x", false},
      {r + "/link-out/secret", false},  // a link that leads out
      {r + "/link-out", false},
      {(tmp.path() / "outside" / "secret").string(), false},
      {"relative/path", false},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    auto resolved = scope.resolve(c.path);
    EXPECT_EQ(resolved.has_value(), c.allowed) << c.path;
    if (!resolved) EXPECT_EQ(resolved.error().message, "path not allowed: " + c.path);
  }
}

TEST_F(FsScopeTest, ApplicationScopeFollowsTheEnvironment) {
  shell_test::EnvGuard env;
  env.set("XDG_DATA_HOME", (tmp.path() / "data").string());
  env.set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  env.set("XDG_CACHE_HOME", (tmp.path() / "cache").string());
  auto scope = shell::FsScope::application();
  // Three distinct roots: config, data (also local data, and the log folder below it), cache.
  ASSERT_EQ(scope.roots().size(), 3u);
  EXPECT_TRUE(scope.resolve((tmp.path() / "cache" / shell::app_config().identifier / "x").string()));
  EXPECT_FALSE(scope.resolve((tmp.path() / "cache" / "other" / "x").string()));
}

TEST(Opener, TakesWebAndMailAddressesAndLocalPathsOnly) {
  struct Case {
    const char* target;
    const char* uri_or_error;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c", "https://example.com/a?b=c", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/", true},
      {"HTTPS://example.com", "HTTPS://example.com", true},
      {"mailto:someone@example.com", "mailto:someone@example.com", true},
      {"/tmp/some dir/file.txt", "file:///tmp/some%20dir/file.txt", true},
      {"file:///tmp/x.txt", "file:///tmp/x.txt", true},
      {"file://localhost/tmp/x.txt", "file:///tmp/x.txt", true},
      {"file://server/share/x", "refused to open `file://server/share/x`: not a local path", false},
      {"javascript:alert(1)", "refused to open `javascript:` addresses", false},
      {"data:text/html,<b>x</b>", "refused to open `data:` addresses", false},
      {"smb://server/share", "refused to open `smb:` addresses", false},
      {"vbscript:x", "refused to open `vbscript:` addresses", false},
      {"relative/file.txt", "refused to open `relative/file.txt`: not an absolute path", false},
      {"-rf", "refused to open `-rf`: not an absolute path", false},
  };
  for (const auto& c : cases) {
    auto uri = shell::openable_uri(c.target);
    ASSERT_EQ(uri.has_value(), c.ok) << c.target;
    EXPECT_EQ(c.ok ? *uri : uri.error().message, c.uri_or_error) << c.target;
  }
}

TEST(Opener, LaunchesOnlyWhatItAccepts) {
  std::vector<std::string> launched;
  shell::Opener opener([&](const std::string& uri) -> utils::Result<void> {
    launched.push_back(uri);
    return {};
  });
  EXPECT_TRUE(opener.open("https://example.com"));
  EXPECT_FALSE(opener.open("javascript:alert(1)"));
  EXPECT_EQ(launched, std::vector<std::string>{"https://example.com"});
}

TEST(Origin, OnlyOurSchemeAndHostAreOurPages) {
  struct Case {
    const char* uri;
    bool ours;
  };
  const Case cases[] = {
      {"norvik://localhost", true},
      {"norvik://localhost/", true},
      {"norvik://localhost/norvik/session?x=1#y", true},
      {"norvik://localhost.evil/", false},
      {"norvik://localhost@evil/", false},
      {"norvik://localhost:81/", false},
      {"norvik://other/", false},
      {"http://localhost:3201/", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_app_page(c.uri), c.ours) << c.uri;
  EXPECT_TRUE(shell::is_app_page("http://localhost:3201/", /*dev_server=*/true));
}

TEST(Origin, NavigationStaysOnOurOrigin) {
  using shell::Navigation;
  struct Case {
    const char* uri;
    bool gesture;
    Navigation verdict;
  };
  const Case cases[] = {
      {"norvik://localhost/norvik/session", false, Navigation::allow},
      {"about:blank", false, Navigation::allow},
      {"http://127.0.0.1:9/", false, Navigation::refuse},
      {"http://127.0.0.1:9/", true, Navigation::open_externally},
      {"https://example.com/", true, Navigation::open_externally},
      {"mailto:a@b.c", true, Navigation::open_externally},
      {"file:///etc/passwd", true, Navigation::refuse},
      {"file:///tmp/dropped.txt", false, Navigation::refuse},
      {"javascript:alert(1)", true, Navigation::refuse},
      {"norvik://other/", true, Navigation::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::judge_navigation(c.uri, c.gesture), c.verdict) << c.uri;
}

TEST(Origin, RoutesBecomeAddressesOnOurOrigin) {
  EXPECT_EQ(shell::app_url("index.html"), "norvik://localhost/");
  EXPECT_EQ(shell::app_url("/norvik/editor?channelId=1"), "norvik://localhost/norvik/editor?channelId=1");
}

}  // namespace
