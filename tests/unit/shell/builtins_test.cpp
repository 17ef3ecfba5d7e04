// The shell's own operations as a page calls them, over a fake desktop.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/builder.hpp"
#include "shell/plugins/plugins.hpp"
#include "support.hpp"

namespace {

using shell::Json;

// One built-in's answer. ok is true only when the responder resolved; value then holds the result,
// and after a rejection it holds the error text.
struct Outcome {
  bool ok = false;
  Json value;
};

// Each test starts with a new shell that has one window, Norvik, which is also the caller that
// call() assumes. Requests go through the table and run_builtin rather than straight to the fake,
// so lookup and argument checks are tested too.
class BuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake writes to journal through this pointer, so journal is declared before app and is
    // destroyed after it.
    app = std::make_shared<shell_test::FakeShell>(&journal);
    main = app->add_window("Norvik");
    // The built-ins are given the shell by reference. The table is declared after app, so it goes
    // first.
    shell::add_core_builtins(builtins, *app, shell::app_config());
  }

  // Runs one built-in synchronously; the handlers here answer before returning.
  Outcome call(const std::string& key, Json args = Json::object(), const std::string& caller = "Norvik") {
    // Empty until the responder runs, which keeps "did not answer" apart from "answered with an
    // error". The callback writes to this local by reference, so a handler that answers from
    // another thread needs async_call instead.
    std::optional<Outcome> outcome;
    shell::BuiltinCall c{key, caller, std::move(args),
                         plugin::Responder(key, [&](plugin::Responder::Outcome o, Json v) {
                           outcome = Outcome{o == plugin::Responder::Outcome::resolved, std::move(v)};
                         })};
    const auto* handler = builtins.find(key);
    // ASSERT macros only work in functions returning void, so a missing key is recorded as a
    // failure and a default Outcome is returned.
    if (handler == nullptr) {
      ADD_FAILURE() << key << " is not built";
      return {};
    }
    shell::run_builtin(*handler, c);
    if (!outcome) ADD_FAILURE() << key << " did not answer";
    // Without an answer the caller gets ok = false and a null value, so the test can go on to its
    // other checks.
    return outcome.value_or(Outcome{});
  }

  std::vector<std::string> journal;
  std::shared_ptr<shell_test::FakeShell> app;
  std::shared_ptr<shell_test::FakeWindow> main;
  shell::Builtins builtins;
};

TEST_F(BuiltinsTest, InitDescribesTheCaller) {
  // This test adds no window with this label, so the label in the reply comes from the call's
  // caller and not from a window lookup.
  auto got = call("plugin:app|init", Json::object(), "编辑器x");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["label"], "编辑器x");
  EXPECT_EQ(got.value["platform"], "linux");
  EXPECT_EQ(got.value["appVersion"], "2.0.2");
  EXPECT_EQ(got.value["qrHost"], shell::app_config().qr_host);
  // The value depends on the machine running the test, so only its presence is checked. The same
  // goes for softwareGl, where just the type is fixed.
  EXPECT_FALSE(got.value["osVersion"].get<std::string>().empty());
  EXPECT_TRUE(got.value["softwareGl"].is_boolean());
}

TEST_F(BuiltinsTest, WindowCommandsActOnTheCallerOrTheNamedWindow) {
  auto editor = app->add_window("编辑器x");
  // With no label in the arguments the command acts on the caller: the editor is minimised and
  // Norvik is not.
  EXPECT_TRUE(call("plugin:window|minimize", Json::object(), "编辑器x").ok);
  EXPECT_TRUE(editor->minimized);
  EXPECT_FALSE(main->minimized);
  // A label in the arguments takes precedence over the caller. The editor stays minimised because
  // the focus went to Norvik, as the next line confirms.
  EXPECT_TRUE(call("plugin:window|set_focus", Json{{"label", "Norvik"}}, "编辑器x").ok);
  EXPECT_EQ(call("plugin:window|is_minimized", Json::object(), "编辑器x").value, true);
  // The extra parentheses stop the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(call("plugin:window|get_all_windows").value, (Json{"Norvik", "编辑器x"}));
  // An unknown label is an error; the command does not fall back to the calling window.
  auto missing = call("plugin:window|show", Json{{"label", "nope"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "there is no window labelled `nope`");
  // A window that cannot take the focus makes the command fail instead of resolving without
  // effect.
  main->focusable = false;
  EXPECT_FALSE(call("plugin:window|set_focus").ok);
  // Dragging always moves the caller, whatever the message names.
  EXPECT_TRUE(call("plugin:window|start_dragging", Json{{"label", "Norvik"}}, "编辑器x").ok);
  EXPECT_EQ(journal.back(), "drag 编辑器x");
}

TEST_F(BuiltinsTest, ToggleMaximizeAnswersOnlyOnceTheWindowReported) {
  // Makes the fake hold back the end of the toggle in pending_toggle until the test runs it.
  main->answer_toggle_later = true;
  std::optional<bool> answered;
  // call() would record a failure here, since it expects an answer before run_builtin returns. The
  // call is therefore built by hand.
  shell::BuiltinCall c{"plugin:window|toggle_maximize", "Norvik", Json::object(),
                       plugin::Responder("t", [&](plugin::Responder::Outcome o, Json) {
                         answered = o == plugin::Responder::Outcome::resolved;
                       })};
  shell::run_builtin(*builtins.find("plugin:window|toggle_maximize"), c);
  // This tests whether the optional is empty, not the bool inside it, so an early rejection would
  // fail here as well as an early success.
  EXPECT_FALSE(answered);
  ASSERT_TRUE(main->pending_toggle);
  main->pending_toggle();
  // Holds only if an answer has come and it was a resolve; an empty optional does not equal true.
  EXPECT_EQ(answered, true);
  EXPECT_EQ(call("plugin:window|is_maximized").value, true);
}

TEST_F(BuiltinsTest, CloseGoesThroughTheWindowsOwnCloseRoad) {
  EXPECT_TRUE(call("plugin:window|close").ok);
  EXPECT_TRUE(main->closing);
}

TEST_F(BuiltinsTest, CreateChecksTheRequestFirst) {
  struct Case {
    Json options;
    const char* error;  // nullptr: created
  };
  // The cases share one shell and run in order: the first creates 编辑器1, which the second needs to
  // find already there. An absent size falls back to 800 by 600, so a width of 0 alone is reported
  // as 0x600 and a height of -5 alone as 800x-5. The width 1e300 fits no integer and is reported
  // as 0. A route starts with a single slash, because a browser reads two as the start of a host
  // name; a space is accepted, a newline is not.
  const Case cases[] = {
      {Json{{"label", "编辑器1"}, {"url", "/norvik/editor?path=/a b"}, {"width", 900}, {"height", 600}}, nullptr},
      {Json{{"label", "编辑器1"}, {"url", "/norvik/editor"}}, "a window labelled `编辑器1` already exists"},
      {Json{{"label", ""}, {"url", "/norvik/editor"}}, "a window needs a label"},
      {Json{{"label", "编辑器w"}, {"url", "https://example.com/"}}, "`https://example.com/` is not an application route"},
      {Json{{"label", "编辑器w"}, {"url", "//example.com/"}}, "`//example.com/` is not an application route"},
      {Json{{"label", "编辑器w"}, {"url", "norvik/editor"}}, "`norvik/editor` is not an application route"},
      {Json{{"label", "编辑器w"}, {"url", "/x\n"}}, "`/x\n` is not an application route"},
      {Json{{"label", "编辑器w"}, {"url", "/x"}, {"width", 0}}, "the window size 0x600 is not positive"},
      {Json{{"label", "编辑器w"}, {"url", "/x"}, {"height", -5}}, "the window size 800x-5 is not positive"},
      {Json{{"label", "编辑器w"}, {"url", "/x"}, {"width", 1e300}}, "the window size 0x600 is not positive"},
      // Labels carry grants: the application's own are kept, and pages open only editors.
      {Json{{"label", "Norvik"}, {"url", "/norvik/editor"}}, "the window label `Norvik` is kept for the application"},
      {Json{{"label", "main"}, {"url", "/norvik/editor"}}, "the window label `main` is kept for the application"},
      {Json{{"label", "w"}, {"url", "/norvik/editor"}}, "a window label must begin with \"编辑器\": `w` does not"},
      {Json{{"label", "x编辑器"}, {"url", "/norvik/editor"}}, "a window label must begin with \"编辑器\": `x编辑器` does not"},
      {Json{{"label", "编辑"}, {"url", "/norvik/editor"}}, "a window label must begin with \"编辑器\": `编辑` does not"},
  };
  for (const auto& c : cases) {
    auto got = call("plugin:window|create", Json{{"options", c.options}});
    // The options are printed with a failure, since the loop otherwise gives no hint which case it
    // was at.
    EXPECT_EQ(got.ok, c.error == nullptr) << c.options.dump();
    if (c.error != nullptr) EXPECT_EQ(got.value, Json(c.error)) << c.options.dump();
  }
  // Only the first case got as far as the shell; a rejected request must leave no window behind.
  ASSERT_EQ(app->created.size(), 1u);
  EXPECT_EQ(app->created[0].width, 900);
  // A message without options is rejected too, rather than opening a window from defaults.
  EXPECT_FALSE(call("plugin:window|create", Json::object()).ok);
}

TEST_F(BuiltinsTest, EmitReachesEveryWindowThroughTheSink) {
  EXPECT_TRUE(call("plugin:event|emit", Json{{"event", "app-theme-dark-mode"}, {"payload", true}}, "编辑器x").ok);
  // An event without a payload is still sent and arrives with null, as the check on the second
  // event shows.
  EXPECT_TRUE(call("plugin:event|emit", Json{{"event", "x"}}).ok);
  auto events = app->events_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "app-theme-dark-mode");
  EXPECT_EQ(events[0].payload, true);
  EXPECT_EQ(events[1].payload, nullptr);
  // The name, unlike the payload, is required.
  EXPECT_FALSE(call("plugin:event|emit", Json{{"payload", 1}}).ok);
}

// Adds plugins to the same table that call() reads, so their built-ins are reached exactly like
// the core ones.
class PluginBuiltinsTest : public BuiltinsTest {
 protected:
  void install(shell::Plugin plugin) {
    // The host exists only while install() runs. A plugin has to take what its handlers need
    // during setup, for example the shared pointer to the shell, and must not keep a reference to
    // the host.
    struct Host final : shell::PluginHost {
      std::shared_ptr<shell_test::FakeShell> app;
      shell::Builtins* table;
      std::optional<int> ended;
      shell::Shell& shell() override { return *app; }
      std::shared_ptr<shell::Shell> shell_ptr() override { return app; }
      shell::Builtins& builtins() override { return *table; }
      void end_process(int code) override { ended = code; }
    } host;
    host.app = app;
    host.table = &builtins;
    // ASSERT leaves only install(), not the test that called it. A later call() to a missing key
    // then reports that it is not built.
    ASSERT_TRUE(plugin.setup(host));
  }
};

TEST_F(PluginBuiltinsTest, ClipboardReadsWhatWasWrittenAndRejectsWithoutText) {
  install(shell::plugins::clipboard());
  // An empty clipboard is a rejection with a message, not an empty string, so a page can tell the
  // two apart.
  auto empty = call("plugin:clipboard-manager|read_text");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.value, "the clipboard holds no text");
  EXPECT_TRUE(call("plugin:clipboard-manager|write_text", Json{{"text", "复制 me"}}).ok);
  EXPECT_EQ(call("plugin:clipboard-manager|read_text").value, "复制 me");
  // A number is refused, not turned into text.
  EXPECT_FALSE(call("plugin:clipboard-manager|write_text", Json{{"text", 5}}).ok);
}

TEST_F(PluginBuiltinsTest, DialogHandsOverTheOptionsAndTheCaller) {
  install(shell::plugins::dialog());
  // A null from the dialog is handed on as null, and a list, further down, as the same list.
  app->dialog_.answer = nullptr;
  EXPECT_EQ(call("plugin:dialog|open", Json{{"options", {{"directory", true}, {"title", "选择"}}}}, "编辑器x").value,
            nullptr);
  EXPECT_EQ(app->dialog_.caller, "编辑器x");
  EXPECT_TRUE(app->dialog_.options.directory);
  EXPECT_EQ(app->dialog_.options.title, "选择");
  app->dialog_.answer = Json{"/a", "/b"};
  EXPECT_EQ(call("plugin:dialog|open", Json{{"options", {{"multiple", true}}}}).value, (Json{"/a", "/b"}));
}

TEST_F(PluginBuiltinsTest, ShellOpenRefusesOtherSchemes) {
  std::vector<std::string> launched;
  // The opener gets a function that only records the address, so no program is started by the
  // test.
  install(shell::plugins::shell_open(std::make_shared<shell::Opener>([&](const std::string& uri) -> utils::Result<void> {
    launched.push_back(uri);
    return {};
  })));
  EXPECT_TRUE(call("plugin:shell|open", Json{{"path", "https://example.com"}}).ok);
  auto refused = call("plugin:shell|open", Json{{"path", "smb://server/x"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "refused to open `smb:` addresses");
  // The smb address is absent, so the refusal came before the launcher was reached.
  EXPECT_EQ(launched, std::vector<std::string>{"https://example.com"});
}

TEST_F(PluginBuiltinsTest, ProcessExitAndRestartTakeTheNormalExit) {
  install(shell::plugins::process());
  EXPECT_TRUE(call("plugin:process|exit", Json{{"code", 3}}).ok);
  EXPECT_TRUE(call("plugin:process|restart").ok);
  // The journal belongs to the shell, so both entries show that the commands went through it, the
  // exit with its code 3.
  EXPECT_EQ(journal, (std::vector<std::string>{"exit 3", "restart"}));
}

}  // namespace

namespace {

// The scope is the single directory data/app in a temporary tree. A sibling named outside serves
// as the place that must not be reached.
class FsBuiltinsTest : public PluginBuiltinsTest {
 protected:
  void SetUp() override {
    PluginBuiltinsTest::SetUp();
    root = tmp.path() / "data" / "app";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(tmp.path() / "outside");
    // The scope is supplied by a function that reads root through this, so root has to be set
    // before the plugin can ask for it.
    install(shell::plugins::fs([this] { return shell::FsScope({root}); }));
  }
  // The fs built-ins answer from the runtime.
  Outcome async_call(const std::string& key, Json args) {
    // The answer comes from another thread; take() waits for it here, and its empty result becomes
    // a failed Outcome.
    shell_test::Mailbox<Outcome> box;
    shell::BuiltinCall c{key, "Norvik", std::move(args), plugin::Responder(key, [&](plugin::Responder::Outcome o, Json v) {
                           box.put(Outcome{o == plugin::Responder::Outcome::resolved, std::move(v)});
                         })};
    shell::run_builtin(*builtins.find(key), c);
    return box.take().value_or(Outcome{});
  }
  std::string in(const std::string& name) const { return (root / name).string(); }
  shell_test::TempDir tmp;
  std::filesystem::path root;
};

TEST_F(FsBuiltinsTest, WorkInsideTheScope) {
  EXPECT_TRUE(async_call("plugin:fs|mkdir", Json{{"path", in("a/b")}, {"recursive", true}}).ok);
  // The bytes 104 and 105 are the letters h and i, which is why the text read gives "hi" and the
  // binary read gives the same two numbers.
  EXPECT_TRUE(async_call("plugin:fs|write_file", Json{{"path", in("a/b/f.txt")}, {"data", Json{104, 105}}}).ok);
  EXPECT_EQ(async_call("plugin:fs|read_text_file", Json{{"path", in("a/b/f.txt")}}).value, "hi");
  EXPECT_EQ(async_call("plugin:fs|read_file", Json{{"path", in("a/b/f.txt")}}).value, (Json{104, 105}));
  EXPECT_EQ(async_call("plugin:fs|exists", Json{{"path", in("a/b/f.txt")}}).value, true);
  EXPECT_TRUE(async_call("plugin:fs|copy_file", Json{{"fromPath", in("a/b/f.txt")}, {"toPath", in("g.txt")}}).ok);
  EXPECT_TRUE(async_call("plugin:fs|rename", Json{{"oldPath", in("g.txt")}, {"newPath", in("h.txt")}}).ok);
  auto stat = async_call("plugin:fs|stat", Json{{"path", in("h.txt")}});
  // The two bytes written above, still two after the copy and the rename.
  EXPECT_EQ(stat.value["size"], 2);
  EXPECT_EQ(stat.value["isFile"], true);
  auto listing = async_call("plugin:fs|read_dir", Json{{"path", root.string()}});
  // The entries are a and h.txt: g.txt has been renamed, and the contents of a are not listed.
  EXPECT_EQ(listing.value.size(), 2u);
  EXPECT_TRUE(async_call("plugin:fs|remove", Json{{"path", in("a")}, {"recursive", true}}).ok);
  EXPECT_EQ(async_call("plugin:fs|exists", Json{{"path", in("a")}}).value, false);
}

TEST_F(FsBuiltinsTest, AScopeDirectoryItselfStaysWhileItsContentsMayGo) {
  ASSERT_TRUE(async_call("plugin:fs|mkdir", Json{{"path", in("a/b")}, {"recursive", true}}).ok);
  // The data may be a string as well as an array of bytes.
  ASSERT_TRUE(async_call("plugin:fs|write_file", Json{{"path", in("a/b/f.txt")}, {"data", "x"}}).ok);
  ASSERT_TRUE(async_call("plugin:fs|write_file", Json{{"path", in("top.txt")}, {"data", "x"}}).ok);
  const std::string refused = "cannot remove " + root.string() + ": it is one of the application's directories";
  // Three spellings of one directory: plain, with a trailing slash, and through a/.. inside it.
  // Each must give the same message naming the root, so the check has to work on the resolved path
  // and not on the text sent.
  for (const auto& args : {Json{{"path", root.string()}, {"recursive", true}}, Json{{"path", root.string() + "/"}},
                           Json{{"path", in("a/..")}, {"recursive", true}}}) {
    auto got = async_call("plugin:fs|remove", args);
    EXPECT_FALSE(got.ok) << args.dump();
    EXPECT_EQ(got.value, refused) << args.dump();
  }
  // Renaming could get round the ban on removal, either by moving the root away or by putting
  // another directory in its place, so both directions are refused.
  auto moved = async_call("plugin:fs|rename", Json{{"oldPath", root.string()}, {"newPath", in("moved")}});
  EXPECT_EQ(moved.value, refused);
  auto over = async_call("plugin:fs|rename", Json{{"oldPath", in("a")}, {"newPath", root.string()}});
  EXPECT_EQ(over.value, refused);
  // Had a refused call deleted anything before failing, this deepest file would be gone.
  EXPECT_TRUE(std::filesystem::exists(root / "a/b/f.txt"));

  EXPECT_TRUE(async_call("plugin:fs|remove", Json{{"path", in("a")}, {"recursive", true}}).ok);
  EXPECT_TRUE(async_call("plugin:fs|remove", Json{{"path", in("top.txt")}}).ok);
  EXPECT_TRUE(std::filesystem::is_directory(root));
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

TEST_F(FsBuiltinsTest, ARecursiveRemoveNeverGoesThroughALink) {
  const auto outside = tmp.path() / "outside";
  std::ofstream(outside / "keep") << "keep me";
  std::filesystem::create_directories(root / "d");
  // A removal that followed this link would delete the contents of outside.
  std::filesystem::create_directory_symlink(outside, root / "d" / "out");
  EXPECT_TRUE(async_call("plugin:fs|remove", Json{{"path", in("d")}, {"recursive", true}}).ok);
  // symlink_status looks at the entry itself without following it, so a link left under this name
  // would count as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "d")));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep"));
}

TEST_F(FsBuiltinsTest, NothingOutsideTheScopeIsTouched) {
  const auto outside = (tmp.path() / "outside" / "f.txt").string();
  // Makes out/f.txt look as if it lay under the root although it lands in outside.
  std::filesystem::create_symlink(tmp.path() / "outside", root / "out");
  // The first three name the same outside file: by absolute path, through the link and through
  // "..". In copy_file and rename the source x does not exist, yet the expected error is about the
  // path, so the scope is checked before the source is used.
  const Json calls[] = {
      Json{{"key", "plugin:fs|write_file"}, {"args", {{"path", outside}, {"data", "x"}}}},
      Json{{"key", "plugin:fs|write_file"}, {"args", {{"path", in("out/f.txt")}, {"data", "x"}}}},
      Json{{"key", "plugin:fs|write_file"}, {"args", {{"path", in("../outside/f.txt")}, {"data", "x"}}}},
      Json{{"key", "plugin:fs|mkdir"}, {"args", {{"path", (tmp.path() / "outside" / "d").string()}}}},
      Json{{"key", "plugin:fs|copy_file"}, {"args", {{"fromPath", in("x")}, {"toPath", outside}}}},
      Json{{"key", "plugin:fs|rename"}, {"args", {{"oldPath", in("x")}, {"newPath", outside}}}},
      Json{{"key", "plugin:fs|remove"}, {"args", {{"path", (tmp.path() / "outside").string()}, {"recursive", true}}}},
  };
  for (const auto& c : calls) {
    auto got = async_call(c["key"], c["args"]);
    EXPECT_FALSE(got.ok) << c.dump();
    EXPECT_TRUE(got.value.get<std::string>().starts_with("path not allowed: ")) << got.value.dump();
  }
  // One check covers all three writes, since they share this target.
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "outside"));
}

}  // namespace
