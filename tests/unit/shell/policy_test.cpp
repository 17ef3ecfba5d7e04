// Who may call what, which paths the file built-ins may touch, what the opener hands to the
// desktop, and where a page may navigate.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "shell/allowlist.hpp"
#include "shell/app_config.hpp"
#include "shell/fs_scope.hpp"
#include "shell/opener.hpp"
#include "shell/origin.hpp"
#include "support.hpp"

namespace {

using shell::Allowlist;

// The rows fall into three groups: keys that main and editor windows both get, updater keys that
// labels starting with 编辑器 are refused, and keys such as `plugin:store|get` that even "Norvik" is
// refused.
TEST(Allowlist, GrantsByWindowLabel) {
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  // Keys and labels are compared byte for byte. A trailing space or a capital W makes a different
  // key, and "norvik" or "NORVIK" is not the main window. The editor pattern is anchored at the
  // front, so "编辑器x" passes and "x编辑器" does not.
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
  // `check` answers with the refusal text, so an empty optional means the call is granted.
  EXPECT_EQ(Allowlist::application().check("plugin:updater|check", "编辑器x"),
            "`plugin:updater|check` is not allowed in window `编辑器x`");
  EXPECT_EQ(Allowlist::application().check("plugin:updater|check", "Norvik"), std::nullopt);
}

TEST(Allowlist, EveryEditorWindowHasTheWholeSecondSet) {
  // Everything granted to the main window except the updater is granted to editor windows too.
  const auto& list = Allowlist::application();
  // Counts the entries seen: with an empty list the loop body would not run and the test would
  // pass without having compared anything.
  int checked = 0;
  // Walks the list itself rather than a copy of its keys, so an entry added later is held to the
  // same rule without a change here.
  for (const auto& entry : list.entries()) {
    // The prefix ends with the bar, so it takes the commands of this one plugin and not those of a
    // plugin whose name merely starts the same way.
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
  // A star takes any run, also an empty one, and the pattern has to use up the whole label.
  // "a*b*c" fits "axbyc" with x and y as the two runs; "a*c" fails on "abcb" because a b is left
  // after the c.
  const Case cases[] = {
      {"*", "", true},          {"*", "abc", true},      {"a*c", "abc", true},    {"a*c", "ac", true},
      {"a*c", "abcb", false},   {"a*b*c", "axbyc", true}, {"a*b*c", "axbyd", false}, {"abc", "abc", true},
      {"abc", "abcd", false},   {"**", "x", true},        {"a*", "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::label_matches(c.pattern, c.label), c.match) << c.pattern << " ~ " << c.label;
}

// Lays out one scope root with the neighbours that path checks tend to confuse with it: a sibling
// whose name extends the root's, a directory outside, and one link leading out and one staying in.
class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path() / "data" / "com.example.app";
    // Creates the root as well, which must exist before the links can be placed in it.
    std::filesystem::create_directories(root / "logs");
    // Starts with the root's full name, so a comparison of plain strings without regard to the
    // separator would count it as inside.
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
  // Judged by where a path ends up, not by how it is spelled. `/logs/../../com.example.app-evil/x`
  // climbs from logs to the root, then to data, and comes down in the sibling, so it is refused
  // although it begins with the root.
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
    // The message repeats the path as the caller wrote it, not the resolved one, so a refusal does
    // not tell where a link leads.
    if (!resolved) EXPECT_EQ(resolved.error().message, "path not allowed: " + c.path);
  }
}

TEST_F(FsScopeTest, AnEntryJudgedInsideStaysInsideWhenALinkIsSwappedIn) {
  shell::FsScope scope({root});
  std::filesystem::create_directories(root / "d");
  // The file does not exist yet. What comes back is a descriptor of its directory plus the last
  // name, and the descriptor stays with that directory even when it is renamed.
  auto entry = scope.open((root / "d" / "f.txt").string(), "cannot write");
  ASSERT_TRUE(entry) << entry.error().message;
  // Between the judgement and the use, the directory becomes a link that leads out.
  std::filesystem::rename(root / "d", root / "d.old");
  std::filesystem::create_directory_symlink(tmp.path() / "outside", root / "d");
  // The name is looked up from the held descriptor, so the path through `d` is not walked a second
  // time. O_NOFOLLOW covers the one step left: it fails if the name itself is a link.
  const int fd = ::openat(entry->dir.get(), entry->name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The file landed in the directory that was judged, now called `d.old`, and not behind the link
  // that took over its old name.
  EXPECT_TRUE(std::filesystem::exists(root / "d.old" / "f.txt"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "outside" / "f.txt"));

  // Judged afresh, the same path is refused, and a link met on the way is never followed.
  EXPECT_FALSE(scope.open((root / "d" / "f.txt").string(), "cannot write"));
  // The same directory under its new name is accepted, which shows that the refusal above comes
  // from the link and not from the file.
  EXPECT_TRUE(scope.open((root / "d.old" / "f.txt").string(), "cannot write"));
}

TEST_F(FsScopeTest, TheStoreIsOutsideTheScopeAndTheRootsAreMarked) {
  // The second list names files withheld from the scope although they lie below a root.
  shell::FsScope scope({root}, {root / "app_data.json"});
  shell_test::write_file(root / "app_data.json", "{}");
  // Three spellings of one file. `link-in` points to logs, whose parent is the root, so
  // `link-in/..` comes back to the root too.
  for (const auto& path : {root / "app_data.json", root / "logs" / ".." / "app_data.json", root / "link-in" / ".." / "app_data.json"}) {
    auto refused = scope.open(path.string(), "cannot read");
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().message, "path not allowed: " + path.string());
  }
  // The exclusion holds for that exact file; a longer name that begins with it stays allowed.
  EXPECT_TRUE(scope.resolve((root / "app_data.json.bak").string()));
  auto top = scope.open(root.string(), "x");
  ASSERT_TRUE(top);
  // `is_root` tells a root itself from an entry below it; both open successfully, so a caller has
  // to look at the flag to treat them differently.
  EXPECT_TRUE(top->is_root);
  auto below = scope.open((root / "logs").string(), "x");
  ASSERT_TRUE(below);
  EXPECT_FALSE(below->is_root);
}

TEST_F(FsScopeTest, ApplicationScopeFollowsTheEnvironment) {
  shell_test::EnvGuard env;
  // The variables have to be set before `application()` is called, as the roots are derived from
  // them.
  env.set("XDG_DATA_HOME", (tmp.path() / "data").string());
  env.set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  env.set("XDG_CACHE_HOME", (tmp.path() / "cache").string());
  auto scope = shell::FsScope::application();
  // Three distinct roots: config, data (also local data, and the log folder below it), cache.
  ASSERT_EQ(scope.roots().size(), 3u);
  // None of the directories under this identifier have been created, so the scope must also judge
  // paths whose parents are missing.
  EXPECT_TRUE(scope.resolve((tmp.path() / "data" / shell::app_config().identifier / "logs" / "x.log").string()));
  EXPECT_TRUE(scope.resolve((tmp.path() / "cache" / shell::app_config().identifier / "x").string()));
  // The root is the identifier's folder within the cache, not the cache directory as a whole.
  EXPECT_FALSE(scope.resolve((tmp.path() / "cache" / "other" / "x").string()));
  // The back end's key-value store is no page's to read or write.
  EXPECT_FALSE(scope.resolve((tmp.path() / "data" / shell::app_config().identifier / "app_data.json").string()));
  EXPECT_TRUE(scope.resolve((tmp.path() / "data" / shell::app_config().identifier / "other.json").string()));
}

TEST(ContentPolicy, ScriptsOnlyOursOrHashedAndNothingSentOut) {
  // Holds a repeated and an empty entry on purpose: the policy below lists AAA once, in first-seen
  // order, and leaves no gap for the empty one.
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='", "'sha256-AAA='", ""};
  EXPECT_EQ(shell::app_config().qr_host, build_settings::kQrHost);
  EXPECT_EQ(shell::content_security_policy(hashes, "https://qr.example"),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https://qr.example"
                "; font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; "
                "form-action 'none'");
  // With no hashes and no image host, `script-src` must close right after 'self'.
  const std::string bare = shell::content_security_policy({}, "");
  EXPECT_NE(bare.find("script-src 'self'; "), std::string::npos);
  EXPECT_EQ(bare.find("unsafe-eval"), std::string::npos);
  // Searched together with its directive, because 'unsafe-inline' on its own also occurs in
  // `style-src`.
  EXPECT_EQ(bare.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(ContentPolicy, AnImageHostIsOneBareOrigin) {
  for (const char* ok : {"https://mp.weixin.qq.com", "http://127.0.0.1:8080", "http://[::1]:9"})
    EXPECT_TRUE(shell::is_plain_origin(ok)) << ok;
  // In a policy a semicolon ends a directive and a space separates sources, so a host holding
  // either would add rules of its own. A path, a missing scheme or host, a comma and a line break
  // are refused as well.
  for (const char* bad : {"", "127.0.0.1:8080", "ftp://x", "https://", "https://x/path", "https://x; script-src *",
                          "https://x https://y", "https://x,y", "https://x\n"})
    EXPECT_FALSE(shell::is_plain_origin(bad)) << bad;
}

TEST(Opener, TakesWebAndMailAddressesAndLocalPathsOnly) {
  struct Case {
    const char* target;
    const char* uri_or_error;
    bool ok;
  };
  // Web and mail addresses pass unchanged, capitals included. A local path becomes a file address
  // with its space written as %20, and the host `localhost` is dropped, while any other host is
  // refused as not local.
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
    // Has to stop the test on a mismatch, since the next line reads the value or the error
    // depending on `ok`.
    ASSERT_EQ(uri.has_value(), c.ok) << c.target;
    EXPECT_EQ(c.ok ? *uri : uri.error().message, c.uri_or_error) << c.target;
  }
}

TEST(Opener, LaunchesOnlyWhatItAccepts) {
  std::vector<std::string> launched;
  // The launcher is passed in, so the test records the address instead of starting a desktop
  // program.
  shell::Opener opener([&](const std::string& uri) -> utils::Result<void> {
    launched.push_back(uri);
    return {};
  });
  EXPECT_TRUE(opener.open("https://example.com"));
  EXPECT_FALSE(opener.open("javascript:alert(1)"));
  // The exact list shows that the refused address did not reach the launcher at all.
  EXPECT_EQ(launched, std::vector<std::string>{"https://example.com"});
}

TEST(Origin, OnlyOurSchemeAndHostAreOurPages) {
  struct Case {
    const char* uri;
    bool ours;
  };
  // The host must match as a whole: `localhost.evil` only begins with it, and in `localhost@evil`
  // the part before the @ is user information and the host is evil. A port makes it another origin
  // too.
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
  // The same address is refused in the table above; only the flag makes it ours.
  EXPECT_TRUE(shell::is_app_page("http://localhost:3201/", /*dev_server=*/true));
}

TEST(Origin, NavigationStaysOnOurOrigin) {
  using shell::Navigation;
  struct Case {
    const char* uri;
    bool gesture;
    Navigation verdict;
  };
  // A user gesture matters only for addresses the desktop may open: the same foreign http address
  // is refused without one and opened outside with one. File and script addresses, and our scheme
  // with another host, stay refused even with a gesture.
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
  // The index page maps to the bare root, and a route's leading slash is not doubled; its query is
  // kept.
  EXPECT_EQ(shell::app_url("index.html"), "norvik://localhost/");
  EXPECT_EQ(shell::app_url("/norvik/editor?channelId=1"), "norvik://localhost/norvik/editor?channelId=1");
}

}  // namespace
