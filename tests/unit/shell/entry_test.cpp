// The process entry over a fake toolkit: what is registered in which order, when the ready line is
// written, what a second launch and a close of the main window do.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>

#include "build_settings.hpp"
#include "main/entry/run_app.hpp"
#include "shell/assets/pack.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/ipc.hpp"
#include "support.hpp"
#include "support/loopback.hpp"
#include "support/service_db.hpp"
#include "unit/dispatch/calls.hpp"
#include "utils/aes_utils.hpp"
#include "utils/app_handle.hpp"
#include "utils/uuid.hpp"

namespace {

using shell_test::FakePlatform;
using shell_test::FakeShell;

// Runs the entry with hooks that write to the same journal as the fake shell, so the order of
// steps between start-up, windows and database can be compared in one list.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A runtime directory of the test's own, open to its owner only as the XDG specification
    // demands, keeps the test apart from an instance running on the desktop.
    env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
    std::filesystem::create_directory(tmp / "run");
    std::filesystem::permissions(tmp / "run", std::filesystem::perms::owner_all);
    env.set("XDG_DATA_HOME", (tmp / "data").string());
    auto made = shell::assets::pack_files({{"/index.html", {'<', 'p', '>'}}}, 1);
    ASSERT_TRUE(made);
    // The pack is moved into its member before the view is made over it. It is also declared
    // before the view, so it is destroyed after it.
    packed = std::move(*made);
    view = std::make_unique<shell::assets::TableView>(packed);
    out = std::tmpfile();
  }
  void TearDown() override { std::fclose(out); }

  // Can be called in the middle of a run, as the start_up hook does. Reading goes on to the end of
  // the file, after which C allows the stream to be written again without another seek.
  std::string output() {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    return text;
  }

  // Tests change single hooks in the returned copy. The functions hold this, so they may not be
  // used after the fixture is gone.
  entry::Hooks hooks() {
    entry::Hooks h;
    h.start_up = [this](std::shared_ptr<utils::AppHandle> handle) -> utils::Result<void> {
      journal.push_back("start_up");
      EXPECT_EQ(output(), "");  // nothing is written before start-up has finished
      EXPECT_NE(handle, nullptr);
      journal.push_back("start_up returned");
      return {};
    };
    h.close_database = [this] { journal.push_back("close_db"); };
    h.out = out;
    // Only records the code and returns, so the test process survives and run_app carries on after
    // it.
    h.end_process = [this](int code) { journal.push_back("end " + std::to_string(code)); };
    return h;
  }

  // A function rather than a finished context, because run_app makes the context itself and a test
  // can pass one that fails. The result points into the fixture's view, which has to stay for the
  // whole run.
  std::function<utils::Result<shell::Context>()> context() {
    return [this]() -> utils::Result<shell::Context> {
      shell::Context c;
      c.config = &shell::app_config();
      c.assets = &view->table();
      c.allowlist = &shell::Allowlist::application();
      return c;
    };
  }

  shell_test::TempDir tmp;
  shell_test::EnvGuard env;
  shell::assets::Packed packed;
  std::unique_ptr<shell::assets::TableView> view;
  std::FILE* out = nullptr;
  std::vector<std::string> journal;
  // Default services, enough while no command needs the database; the test that saves a session
  // takes its services from a ServiceDb.
  const entry::Services services;
};

TEST_F(EntryTest, RegistersPluginsStateHookHandlerAndTheGuardLast) {
  // Only the builder is made here: the test reads its recorded steps and runs nothing.
  auto builder = entry::make_builder(hooks(), services);
  const std::vector<std::string> plugins = {"plugin updater", "plugin clipboard-manager", "plugin os",
                                            "plugin process", "plugin dialog",            "plugin fs",
                                            "plugin shell",   "plugin store"};
  const auto& steps = builder.steps();
  // Eight plugins at the front and three steps at the back make 11, the least for which the slices
  // below stay within the list.
  ASSERT_GE(steps.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 8), plugins);
  EXPECT_EQ(steps[steps.size() - 3], "setup");
  EXPECT_EQ(steps[steps.size() - 2], "invoke_handler");
  EXPECT_EQ(steps.back(), "plugin single-instance");
  int plugin_count = 0;
  // starts_with gives a bool, which adds 1 for a plugin and 0 for other steps.
  for (const auto& s : steps) plugin_count += s.starts_with("plugin ");
  EXPECT_EQ(plugin_count, 9);  // the guard is the ninth
  // Managed state sits between the plugins and the hook, each type once, the terminals' manager
  // first and the connections' last.
  std::vector<std::string> states(steps.begin() + 8, steps.end() - 3);
  for (const auto& s : states) EXPECT_TRUE(s.starts_with("state ")) << s;
  // A set drops duplicates, so equal sizes mean that no state was registered twice.
  EXPECT_EQ(std::set<std::string>(states.begin(), states.end()).size(), states.size());
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front(), "state ShellManager");
  EXPECT_EQ(states.back(), "state ConnectionManager");
}

TEST_F(EntryTest, TheReadyLineComesOnlyAfterStartUpReturned) {
  auto app = std::make_shared<FakeShell>(&journal);
  FakePlatform platform(app);
  auto ran = entry::run_app(platform, context(), hooks(), services);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(*ran, 0);
  // The first line is the ready line, the second is written on the way out. The hook has already
  // checked that the file was still empty during start-up.
  EXPECT_EQ(output(), "程序启动\n程序退出\n");
  // start_up runs once the loop has begun, the windows come after it has returned, and the
  // database is closed last, when nothing can use it any more.
  EXPECT_EQ(journal, (std::vector<std::string>{"run", "start_up", "start_up returned", "windows", "focus Norvik",
                                               "close_db"}));
  EXPECT_NE(app->router, nullptr);
}

TEST_F(EntryTest, ClosingTheMainWindowClosesEveryOtherWindow) {
  auto app = std::make_shared<FakeShell>(&journal);
  // Runs inside the fake's loop, so the window is closed while the application is up, as a user
  // would do it.
  app->on_running = [&](shell::App& a) {
    auto& fake = static_cast<FakeShell&>(a);
    fake.add_window("编辑器a");
    fake.add_window("编辑器b");
    journal.push_back("-- main closes");
    a.window("Norvik")->request_close();
  };
  FakePlatform platform(app);
  ASSERT_TRUE(entry::run_app(platform, context(), hooks(), services));
  auto from = std::find(journal.begin(), journal.end(), "-- main closes");
  // Has to stop the test here: from + 1 below would be undefined if the marker were missing.
  ASSERT_NE(from, journal.end());
  // The main window goes first, the others follow in the order they were added, and the database
  // is closed after them all.
  EXPECT_EQ(std::vector<std::string>(from + 1, journal.end()),
            (std::vector<std::string>{"close Norvik", "close 编辑器a", "close 编辑器b", "close_db"}));
}

TEST_F(EntryTest, ClosingAnEditorWindowLeavesTheRestAlone) {
  auto app = std::make_shared<FakeShell>(&journal);
  app->on_running = [&](shell::App& a) {
    auto& fake = static_cast<FakeShell&>(a);
    fake.add_window("编辑器a");
    journal.push_back("-- editor closes");
    a.window("编辑器a")->request_close();
  };
  FakePlatform platform(app);
  ASSERT_TRUE(entry::run_app(platform, context(), hooks(), services));
  auto from = std::find(journal.begin(), journal.end(), "-- editor closes");
  // Neither Norvik nor any other window is closed; the database entry comes from the fake's run
  // ending.
  EXPECT_EQ(std::vector<std::string>(from + 1, journal.end()), (std::vector<std::string>{"close 编辑器a", "close_db"}));
}

// The second launch is started from within the first one's loop, because the guard must still be
// held when it arrives.
TEST_F(EntryTest, ASecondLaunchOnlyFocusesTheFirst) {
  auto first = std::make_shared<FakeShell>(&journal);
  // A separate journal, so that any step taken by the second shell would show up instead of mixing
  // with the first one's.
  std::vector<std::string> second_journal;
  auto second = std::make_shared<FakeShell>(&second_journal);
  first->on_running = [&](shell::App&) {
    FakePlatform again(second);
    std::FILE* second_out = std::tmpfile();
    auto h = hooks();
    h.out = second_out;
    h.start_up = [&](std::shared_ptr<utils::AppHandle>) -> utils::Result<void> {
      ADD_FAILURE() << "a second launch ran the start-up";
      return {};
    };
    auto ran = entry::run_app(again, context(), h, services);
    ASSERT_TRUE(ran);
    // Finding another instance is not an error: the second launch exits with 0.
    EXPECT_EQ(*ran, 0);
    // At the end of the file the position equals its size, so 0 means that nothing was printed.
    std::fseek(second_out, 0, SEEK_END);
    EXPECT_EQ(std::ftell(second_out), 0);  // prints nothing
    std::fclose(second_out);
    EXPECT_EQ(second_journal, std::vector<std::string>{});
    // The knock reaches the first instance's loop.
    ASSERT_EQ(first->watched.size(), 1u);
    journal.push_back("-- knock");
    // Runs the callback of the single watch directly, in the place of a loop that has seen its
    // descriptor become readable.
    first->watched.begin()->second();
  };
  FakePlatform platform(first);
  ASSERT_TRUE(entry::run_app(platform, context(), hooks(), services));
  auto from = std::find(journal.begin(), journal.end(), "-- knock");
  ASSERT_NE(from, journal.end());
  EXPECT_EQ(*(from + 1), "focus Norvik");
}

TEST_F(EntryTest, ABuildFailureIsReportedAsSuch) {
  auto app = std::make_shared<FakeShell>(&journal);
  FakePlatform platform(app);
  platform.fail_with = "cannot open display";
  auto ran = entry::run_app(platform, context(), hooks(), services);
  ASSERT_FALSE(ran);
  // The platform's own message is kept behind the prefix. The empty journal shows that neither the
  // start-up nor the closing of the database was reached.
  EXPECT_EQ(ran.error().message, "err building: cannot open display");
  EXPECT_EQ(journal, std::vector<std::string>{});
}

// Unlike a failed build, which comes back as an error, a failed context is turned into an exit
// code, so ran itself holds a value.
TEST_F(EntryTest, AFailedContextExitsWith101) {
  auto app = std::make_shared<FakeShell>(&journal);
  FakePlatform platform(app);
  auto ran = entry::run_app(platform, [] { return utils::Result<shell::Context>(utils::fail("no assets")); }, hooks(), services);
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, 101);
}

TEST_F(EntryTest, TheContextIsMadeOnALargeNamedThread) {
  // Filled from the other thread by reference. They can be read below because generate_context
  // returns the context made there and so has waited for it.
  std::size_t stack = 0;
  std::string name;
  auto made = entry::generate_context([&]() -> utils::Result<shell::Context> {
    pthread_attr_t attributes;
    // Asks for the attributes of the running thread, so the stack measured is the one really in
    // use. The call allocates, hence the destroy afterwards.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    return shell::Context{};
  });
  ASSERT_TRUE(made);
  // 8388608 is 8 * 1024 * 1024, that is 8 MiB; a larger stack passes as well.
  EXPECT_GE(stack, 8388608u);
  // Linux allows 15 characters in a thread name; this one has 14.
  EXPECT_EQ(name, "norvik-context");
}

TEST_F(EntryTest, AFailedStartUpEndsTheProcess) {
  auto app = std::make_shared<FakeShell>(&journal);
  FakePlatform platform(app);
  auto h = hooks();
  h.start_up = [](std::shared_ptr<utils::AppHandle>) -> utils::Result<void> { return utils::fail("home is a file"); };
  (void)entry::run_app(platform, context(), h, services);
  ASSERT_GE(journal.size(), 2u);
  // The entry before it is "run". The replaced hook writes nothing, so "end 1" follows directly.
  // Later entries are left open, since end_process returns here.
  EXPECT_EQ(journal[1], "end 1");
}

// Everything the server end read until the client hung up; none when the client is still there
// after `limit`.
std::optional<std::string> read_until_hang_up(int fd, std::chrono::milliseconds limit) {
  std::string got;
  // The deadline is fixed once, so a client that keeps sending small pieces cannot stretch the
  // wait; each poll gets only the time that is left.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // A timeout and a failed poll are treated alike: both mean that no hang-up was seen.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;  // the end, or a reset
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST_F(EntryTest, QuittingWhileATabStillConnectsEndsItsCallBeforeTheApplicationGoes) {
  // A server that takes the connection and never says a word: the tab's open waits in the
  // handshake, whose own limit is 30 s, when the user quits.
  std::uint16_t port = 0;
  // Also fills in port, which goes into the session form below.
  const int listener = norvik_test::listen_loopback(port, 4);
  ASSERT_GE(listener, 0);
  test_support::ServiceDb db;
  auto app = std::make_shared<FakeShell>();
  // The main thread's queue, as the desktop shell has it; it goes with the shell.
  auto main_queue = std::make_optional<shell::gtk::MainQueue>();
  // Two separate moments: answered is set when the reply callback runs, delivered only when the
  // main queue runs the function posted to it. Atomic, because the callback may run on another
  // thread.
  struct Seen {
    std::atomic<bool> answered{false};
    std::atomic<bool> delivered{false};
  };
  // Shared instead of captured by reference, so that its use count tells at the end whether a
  // callback is still alive.
  auto seen = std::make_shared<Seen>();
  int server_end = -1;
  std::chrono::steady_clock::time_point quit;
  app->on_running = [&](shell::App&) {
    shell_test::Mailbox<shell::IpcReply> saved;
    // The values only have to be accepted when saved. The server stays silent, so the log-in that
    // would need the user name and password is not reached.
    const nlohmann::json form{{"sessionName", "silent"}, {"groupName", "quit"}, {"proxyType", {{"type", "direct"}}},
                              {"ip", "127.0.0.1"}, {"port", port}, {"username", "nobody"},
                              {"pwd", utils::aes_encrypt(build_settings::kSessionSecretKey, "never used")},
                              {"x11", false}, {"agentForward", false}, {"monitorEnabled", false},
                              {"initShellEnabled", false}, {"authType", 0}, {"type", 0}};
    app->router->handle(shell::IpcRequest{"ssh_session_add", nlohmann::json{{"sshSessionDto", form}}.dump(), "Norvik", true},
                        [&saved](shell::IpcReply reply) { saved.put(std::move(reply)); });
    // Waits for the saved session, because terminal_open below refers to it by the id in this
    // answer.
    auto session = saved.take();
    ASSERT_TRUE(session && session->ok) << (session ? session->value.dump() : "no answer");
    const std::string channel = utils::new_uuid_v4();
    const nlohmann::json open{{"initDto",
                               {{"channelId", channel},
                                {"sessionId", session->value.get<std::string>()},
                                {"ttySize", {{"cols", 80}, {"rows", 24}, {"width", 0}, {"height", 0}}},
                                {"proxyType", {{"type", "direct"}}}}},
                              {"channelId", channel}};
    // Answered the way a window answers: handed to the main thread's queue.
    app->router->handle(shell::IpcRequest{"terminal_open", open.dump(), "Norvik", true},
                        [main = main_queue->poster(), seen](shell::IpcReply) {
                          seen->answered = true;
                          // The posted function holds its own copy of seen, which lives until the
                          // queue runs it or drops it.
                          main.post([seen] { seen->delivered = true; });
                        });
    // A listening socket becomes readable when a connection is waiting, so the accept that follows
    // does not block.
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the open never reached the server";
    server_end = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server_end, 0);
    // The client speaks first: with its greeting sent it waits for the server's in the handshake.
    std::string greeting;
    // TCP may deliver the greeting in pieces; the SSH identification line is complete at its
    // newline.
    while (greeting.find('\n') == std::string::npos) {
      pollfd in{server_end, POLLIN, 0};
      ASSERT_EQ(::poll(&in, 1, 10000), 1) << "no greeting from the client: " << greeting;
      char buffer[256];
      const ssize_t n = ::read(server_end, buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "the client hung up before the handshake: " << greeting;
      greeting.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(greeting.starts_with("SSH-2.0-")) << greeting;
    // If the open had already failed by now, the test would prove nothing about quitting during a
    // connection.
    ASSERT_FALSE(seen->answered) << "the open ended before the quit";
    // The callback ends after this line and the application begins to quit, so the time is
    // measured from here.
    quit = std::chrono::steady_clock::now();
  };
  FakePlatform platform(app);
  entry::Hooks h = hooks();
  // As the real start-up does: the connection reads its known hosts from the application's home.
  h.start_up = [](std::shared_ptr<utils::AppHandle> handle) -> utils::Result<void> {
    utils::set_app_handle(std::move(handle));
    return {};
  };
  auto ran = entry::run_app(platform, context(), h, db.services());
  // The handle is global state; clearing it keeps it from reaching the tests that follow.
  utils::set_app_handle(nullptr);
  const auto took = std::chrono::steady_clock::now() - quit;
  ASSERT_TRUE(ran) << ran.error().message;
  // An ASSERT inside on_running leaves only that callback. This check stops the test if the
  // connection was not accepted, before the descriptor is used.
  ASSERT_GE(server_end, 0);
  EXPECT_TRUE(seen->answered) << "the call still runs while the application goes";
  // a bound on hanging, not a speed figure: far below the handshake's own limit
  EXPECT_LT(took, std::chrono::seconds(10));
  // Any text counts, even an empty one, since only a missing result means that the client is still
  // connected.
  const auto hung_up = read_until_hang_up(server_end, std::chrono::seconds(5));
  EXPECT_TRUE(hung_up) << "the client still holds the connection";
  // The shell goes: the answer that reached its queue is released, never delivered.
  main_queue.reset();
  EXPECT_FALSE(seen->delivered);
  // One owner is this local. A higher count would mean that the reply callback or the function in
  // the queue had outlived the shell.
  EXPECT_EQ(seen.use_count(), 1) << "something still holds the call's answer";
  ::close(server_end);
  ::close(listener);
}

TEST(EntryCommands, TheTerminalCommandsWorkOnTheManagersTheApplicationManages) {
  // The dispatcher is built on these managers and must not make its own; otherwise the commands
  // and the application would work on different terminals.
  entry::Managers managers;
  auto dispatcher = entry::make_dispatcher(managers, entry::Services(), std::make_shared<entry::AppEvents>());
  for (const char* name : {"terminal_open", "telnet_terminal_open", "local_terminal_open", "docker_terminal_open",
                           "terminal_write", "terminal_resize", "terminal_broadcast", "terminal_close"}) {
    // mode_of gives a false value for a name that is not registered, so this checks presence, not
    // which mode a command has.
    EXPECT_TRUE(dispatcher->mode_of(name)) << name;
  }

  auto answer = norvik_test::call(*dispatcher, "terminal_broadcast", R"({"enable":true})");
  ASSERT_TRUE(answer && answer->resolved());
  // Read from the manager itself, not from the answer, which proves that the command changed the
  // shared object.
  EXPECT_TRUE(managers.shells->broadcast());
}

TEST(EntryCommands, EventsReachTheApplicationOnlyWhileItIsAttached) {
  FakeShell app;
  entry::AppEvents events;
  // Nothing is attached yet, so this event is dropped. It is not kept for later either: the sink
  // holds a single event at the end.
  events.emit("shell-rx", "before");
  events.attach(app);
  events.emit("shell-rx", "during");
  events.detach();
  events.emit("shell-rx", "after");  // a worker finishing after the application has gone
  const auto seen = app.events_.events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "shell-rx");
  EXPECT_EQ(seen[0].payload, "during");
}

TEST(EntryCommands, PacedEventsReachTheApplicationWithTheirConsumerAndNeverWaitWhileDetached) {
  FakeShell app;
  entry::AppEvents events;
  int consumed = 0;
  // The third argument is the consumer, called once the event has been used up. A sender that
  // waits for it would hang if a dropped event did not call it too.
  events.emit_paced("shell-rx", "before", [&] { ++consumed; });
  EXPECT_EQ(consumed, 1);  // nothing to deliver it to: its credit comes back at once
  events.attach(app);
  events.emit_paced("shell-rx", "during", [&] { ++consumed; });
  events.detach();
  events.emit_paced("shell-rx", "after", [&] { ++consumed; });
  // One call for each emit: the two made while detached, and the one that the fake's sink
  // received.
  EXPECT_EQ(consumed, 3);
  const auto seen = app.events_.events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payload, "during");
  // handed on as paced, so the application's sink decides when the page has consumed it
  EXPECT_TRUE(seen[0].paced);
}

}  // namespace
