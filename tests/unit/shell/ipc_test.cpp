// One call from a page, from its message to its one reply, and the events that go the other way.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "plugin/args.hpp"
#include "shell/event_queue.hpp"
#include "shell/ipc.hpp"
#include "support.hpp"
#include "utils/runtime.hpp"

namespace {

using shell::IpcReply;
using shell::IpcRequest;
using shell::Json;

struct Harness {
  Harness() {
    dispatcher = std::make_shared<plugin::Dispatcher>();
    dispatcher->add(plugin::task("system_get_platform", [] { return std::string("linux"); }));
    dispatcher->add(plugin::synchronous("echo", plugin::params(plugin::arg::text("text")),
                                        [](const std::string& text) { return text; }));
    dispatcher->add(plugin::Command{"silent", plugin::Mode::synchronous, [](plugin::Call&) {}});
    dispatcher->add(plugin::Command{"throws", plugin::Mode::task, [](plugin::Call&) { throw std::runtime_error("boom"); }});
    builtins = std::make_shared<shell::Builtins>();
    builtins->add("plugin:window|minimize", [this](shell::BuiltinCall& call) {
      ran.push_back(call.key + " for " + call.target_label());
      call.responder.resolve(nullptr);
    });
    builtins->add("plugin:updater|check", [this](shell::BuiltinCall& call) {
      ran.push_back(call.key);
      call.responder.resolve(nullptr);
    });
    builtins->add(std::string(shell::Router::kInitKey),
                  [](shell::BuiltinCall& call) { call.responder.resolve(Json{{"label", call.caller}}); });
    builtins->add("plugin:event|emit", [](shell::BuiltinCall& call) { throw utils::Error("emit failed"); });
    router = std::make_unique<shell::Router>(
        shell::Allowlist::application(), builtins, dispatcher,
        [this](std::function<void()> task) {
          ++off_main;
          utils::runtime::post(std::move(task));
        },
        [this](std::function<void()> task) {
          ++to_main;
          task();
        },
        /*inline_check_limit=*/1024);
  }

  IpcReply call(std::string cmd, std::string args, std::string caller = "Norvik", bool ours = true) {
    shell_test::Mailbox<IpcReply> replies;
    std::atomic<int> answers{0};
    router->handle(IpcRequest{std::move(cmd), std::move(args), std::move(caller), ours}, [&](IpcReply reply) {
      ++answers;
      replies.put(std::move(reply));
    });
    auto reply = replies.take();
    if (!reply) {
      ADD_FAILURE() << "no reply";
      return {};
    }
    // Give a second answer the chance to show up before we look.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(answers.load(), 1);
    return *reply;
  }

  // A call as the bridge hands it on: still in the page's text.
  IpcReply post(std::string call, bool ours = true) {
    shell_test::Mailbox<IpcReply> replies;
    router->handle(shell::IpcPost{std::move(call), "Norvik", ours}, [&](IpcReply reply) { replies.put(std::move(reply)); });
    auto reply = replies.take();
    if (!reply) ADD_FAILURE() << "no reply";
    return reply.value_or(IpcReply{});
  }

  std::shared_ptr<plugin::Dispatcher> dispatcher;
  std::shared_ptr<shell::Builtins> builtins;
  std::unique_ptr<shell::Router> router;
  std::vector<std::string> ran;
  std::atomic<int> off_main{0};
  std::atomic<int> to_main{0};
};

TEST(IpcRouter, AnswersEveryMessageOnceWithItsOutcome) {
  Harness h;
  struct Case {
    std::string cmd;
    std::string args;
    std::string caller;
    bool ours;
    bool ok;
    Json value;
  };
  const std::string bad_args = "invalid IPC message: `args` is not the JSON text of an object";
  const Case cases[] = {
      {"system_get_platform", "{}", "Norvik", true, true, "linux"},
      {"system_get_platform", "{\"extra\":1}", "编辑器x", true, true, "linux"},
      {"system_get_platform", "{}", "other", true, true, "linux"},  // app commands are never checked
      {"echo", "{\"text\":\"hi\"}", "Norvik", true, true, "hi"},
      {"echo", "{}", "Norvik", true, false, "invalid args `text` for command `echo`: command echo missing required key text"},
      {"Terminal_open", "{}", "Norvik", true, false, "command `Terminal_open` not found"},
      {"", "{}", "Norvik", true, false, "command `` not found"},
      {"system_get_platform", "not json", "Norvik", true, false, bad_args},
      {"system_get_platform", "[1,2]", "Norvik", true, false, bad_args},
      {"system_get_platform", "\"{}\"", "Norvik", true, false, bad_args},
      {"system_get_platform", "{\"a\":", "Norvik", true, false, bad_args},
      {"system_get_platform", "", "Norvik", true, false, bad_args},
      {"system_get_platform", "{}", "Norvik", false, false, "refused: the calling page is not the application's"},
      {"plugin:updater|check", "{}", "Norvik", false, false, "refused: the calling page is not the application's"},
      {"plugin:updater|check", "{}", "编辑器x", true, false, "`plugin:updater|check` is not allowed in window `编辑器x`"},
      {"plugin:window|minimize", "{}", "other", true, false, "`plugin:window|minimize` is not allowed in window `other`"},
      {"plugin:window|destroy", "{}", "Norvik", true, false, "`plugin:window|destroy` is not allowed in window `Norvik`"},
      {"plugin:store|get", "{}", "Norvik", true, false, "`plugin:store|get` is not allowed in window `Norvik`"},
      // Granted but not built: the shell's not-found text.
      {"plugin:window|center", "{}", "Norvik", true, false, "command `plugin:window|center` not found"},
      {"plugin:window|minimize", "{}", "编辑器x", true, true, nullptr},
      {"plugin:app|init", "{}", "other", true, true, Json{{"label", "other"}}},
      {"plugin:event|emit", "{}", "Norvik", true, false, "emit failed"},
      {"silent", "{}", "Norvik", true, false, "command `silent` ended without an answer"},
      {"throws", "{}", "Norvik", true, false, "command `throws` failed with an internal error"},
  };
  for (const auto& c : cases) {
    auto reply = h.call(c.cmd, c.args, c.caller, c.ours);
    EXPECT_EQ(reply.ok, c.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(reply.value, c.value) << c.cmd << " " << c.args;
  }
  // Refused and unimplemented calls ran nothing.
  EXPECT_EQ(h.ran, (std::vector<std::string>{"plugin:window|minimize for 编辑器x"}));
}

// The message is checked with the strict split its command reads from. JSON the strict reader
// refuses (here, nesting beyond its depth limit) is still a JSON object: it reaches the command,
// which reports the reader's reason, as it did when the shell and the command checked apart.
TEST(IpcRouter, JsonOnlyTheStrictReaderRefusesReachesItsCommand) {
  Harness h;
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  for (const std::string& args : {R"({"text":"hi","deep":)" + deep + "}", R"({"deep":)" + deep + R"(,"text":"hi"})"}) {
    auto reply = h.call("echo", args);
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.value.is_string());
    EXPECT_TRUE(reply.value.get<std::string>().starts_with(
        "invalid args `text` for command `echo`: the call's arguments are not valid JSON: "))
        << reply.value;
  }
}

TEST(IpcRouter, TheCallerIsTheViewNeverTheMessage) {
  Harness h;
  auto reply = h.call("plugin:app|init", R"({"label":"Norvik","caller":"Norvik"})", "编辑器x");
  EXPECT_EQ(reply.value, (Json{{"label", "编辑器x"}}));
  // A window command may name another window; the grant is still the caller's.
  reply = h.call("plugin:updater|check", R"({"label":"Norvik"})", "编辑器x");
  EXPECT_FALSE(reply.ok);
}

TEST(IpcRouter, LargeArgumentsAreCheckedOffTheMainThread) {
  Harness h;
  const std::string big = "{\"text\":\"" + std::string(4096, 'x') + "\"}";
  auto reply = h.call("echo", big);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value.get<std::string>().size(), 4096u);
  EXPECT_EQ(h.off_main.load(), 1);
  EXPECT_EQ(h.to_main.load(), 1);
  reply = h.call("echo", "[" + std::string(4096, ' ') + "]");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(h.off_main.load(), 2);
  // a bad message comes back to the main thread only to give up its place in its caller's line
  EXPECT_EQ(h.to_main.load(), 2);
  h.call("echo", R"({"text":"small"})");
  EXPECT_EQ(h.off_main.load(), 2);
}

// The bridge's part of a post is what it wrote ahead of the page's text; the page's text is then
// read as exactly one call. Together they decide what a text from the page could make of a post.
TEST(BridgePost, TheBridgesPartComesFirstAndThePagesTextIsOneValue) {
  struct Case {
    std::string text;
    bool read;  // the bridge's part
    bool top;
    std::string page;
    std::optional<std::string> cmd;  // the call, when it is one
  };
  const std::string call = R"({"id":7,"message":{"cmd":"system_get_platform","args":"{}"}})";
  const Case cases[] = {
      {"[true,\"norvik://localhost/session\"," + call + "]", true, true, "norvik://localhost/session", "system_get_platform"},
      {"[false,\"about:blank\"," + call + "]", true, false, "about:blank", "system_get_platform"},
      {"[true,\"a\\\"b\\u00e9\"," + call + "]", true, true, "a\"b\u00e9", "system_get_platform"},
      // A page's text can only ever be the third value: whatever it closes or adds is refused.
      {"[false,\"p\"," + call + ",true]", true, false, "p", std::nullopt},
      {"[false,\"p\"," + call + "],[true,\"p\"," + call + "]", true, false, "p", std::nullopt},
      {"[false,\"p\",1]," + call, false, false, "", std::nullopt},
      {"[true,\"p\",]", true, true, "p", std::nullopt},
      {"[true,\"p\",{\"message\":{\"cmd\":\"x\",\"args\":\"{}\"}]", true, true, "p", std::nullopt},
      // Not as the bridge writes it.
      {"", false, false, "", std::nullopt},
      {"x", false, false, "", std::nullopt},
      {call, false, false, "", std::nullopt},
      {"[\"p\",true," + call + "]", false, false, "", std::nullopt},
      {"[1,\"p\"," + call + "]", false, false, "", std::nullopt},
      {"[true,\"p\"]", false, false, "", std::nullopt},
      {"[true,\"p\"," + call, false, false, "", std::nullopt},
      {"[true,\"p\" ," + call + "]", false, false, "", std::nullopt},
      {"[true,\"p\"," + call + "] ", false, false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto post = shell::read_bridge_post(c.text);
    ASSERT_EQ(post.has_value(), c.read) << c.text;
    if (!post) continue;
    EXPECT_EQ(post->top, c.top) << c.text;
    EXPECT_EQ(post->page, c.page) << c.text;
    ASSERT_LE(post->call_begin, post->call_end) << c.text;
    auto request = shell::read_call(std::string_view(c.text).substr(post->call_begin, post->call_end - post->call_begin));
    EXPECT_EQ(request ? std::optional(request->cmd) : std::nullopt, c.cmd) << c.text;
  }
}

// The call is read as the page's JSON.parse reads it: other members are the page's, a repeated
// member counts with its last value, and the text is exactly one strict JSON value.
TEST(BridgePost, ACallIsItsMessagesTwoTexts) {
  struct Case {
    std::string call;
    std::optional<std::pair<std::string, std::string>> message;
  };
  using M = std::pair<std::string, std::string>;
  const Case cases[] = {
      {R"({"id":1,"message":{"cmd":"system_get_platform","args":"{}"}})", M{"system_get_platform", "{}"}},
      {R"({"message":{"args":"{\"text\":\"\u7f16 \\n\"}","more":[1,{"cmd":2}],"cmd":"echo"},"id":"z","n":null})",
       M{"echo", "{\"text\":\"\xe7\xbc\x96 \\n\"}"}},
      {R"({"message":{"cmd":"\u0061","args":""}})", M{"a", ""}},
      {R"({"message":{"cmd":1,"args":"{}","cmd":"b"}})", M{"b", "{}"}},
      {R"({"message":"x","message":{"cmd":"a","args":"{}"}})", M{"a", "{}"}},
      {R"({"message":{"cmd":"a","args":"{}"},"message":"x"})", std::nullopt},
      {R"({"message":{"cmd":"a","args":"{}"},"message":{"cmd":"b"}})", std::nullopt},
      {R"({"message":{"cmd":"a","args":"{}","args":{}}})", std::nullopt},
      {R"({"message":{"cmd":"a"}})", std::nullopt},
      {R"({"message":{"cmd":"a","args":{}}})", std::nullopt},
      {R"({"message":["a","{}"]})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {R"({"id":1})", std::nullopt},
      {R"("x")", std::nullopt},
      {R"([{"message":{"cmd":"a","args":"{}"}}])", std::nullopt},
      {"", std::nullopt},
      {R"({"message":{"cmd":"a","args":"{}"}})" " x", std::nullopt},
      {R"({"message":{"cmd":"a","args":"{}"}},1)", std::nullopt},
      {R"({"message":{"cmd":"a","args":"{}"})", std::nullopt},
      {R"({'message':{"cmd":"a","args":"{}"}})", std::nullopt},
      {"{\"message\":{\"cmd\":\"a\xff\",\"args\":\"{}\"}}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = shell::read_call(c.call);
    EXPECT_EQ(request ? std::optional(M{request->cmd, request->args}) : std::nullopt, c.message) << c.call;
  }
}

TEST(IpcRouter, APostedCallIsReadOnceAndALargeOneOffTheMainThread) {
  Harness h;
  const std::string not_a_call = "invalid IPC message: expected {cmd, args} with two texts";
  auto reply = h.post(R"({"id":3,"message":{"cmd":"echo","args":"{\"text\":\"hi\"}"}})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "hi");
  reply = h.post(R"({"id":3,"message":{"cmd":"echo","args":"{\"text\":"}})");
  EXPECT_EQ(reply.value, "invalid IPC message: `args` is not the JSON text of an object");
  reply = h.post(R"({"id":3,"message":{"cmd":"echo"}})");
  EXPECT_EQ(reply.value, not_a_call);
  // Another page's call is refused before it is read.
  reply = h.post("not even JSON", /*ours=*/false);
  EXPECT_EQ(reply.value, "refused: the calling page is not the application's");
  EXPECT_EQ(h.off_main.load(), 0);

  const std::string text(4096, 'x');
  reply = h.post(R"({"id":4,"message":{"cmd":"echo","args":"{\"text\":\")" + text + R"(\"}"}})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, text);
  EXPECT_EQ(h.off_main.load(), 1);
  EXPECT_EQ(h.to_main.load(), 1);
  reply = h.post(R"({"id":4,"message":{"cmd":"echo","args":")" + text + R"("})");
  EXPECT_EQ(reply.value, not_a_call);
  reply = h.post(R"({"id":4,"message":{"cmd":"echo","args":")" + text + R"("}})");
  EXPECT_EQ(reply.value, "invalid IPC message: `args` is not the JSON text of an object");
  EXPECT_EQ(h.off_main.load(), 3);
  // a bad call comes back to the main thread only to give up its place in its caller's line
  EXPECT_EQ(h.to_main.load(), 3);
}

// A page's calls reach their handler in the order it sent them, whatever their size. The reads of
// the calls too large for the main thread are held (the test decides when each one ends, and in
// which order) and the main thread is a queue the test runs. The handler is an ordered terminal
// write that runs every call inline, so what it saw is what the router had routed by then.
TEST(IpcRouter, CallsOfOneCallerAreRoutedInTheOrderTheyWereSent) {
  constexpr std::size_t kLimit = 1024;
  struct Send {
    int seq;
    bool large = false;
    std::string caller = "Norvik";
    bool call = true;  // false: a text that is no call
  };
  struct Case {
    std::string what;
    std::vector<Send> sends;
    std::vector<int> seen_at_once;  // handled before any large call's read ended
    std::vector<int> reads_end;     // the held reads in the order they end, by their place among the large calls
    std::vector<std::vector<int>> seen_after_each;
  };
  const Case cases[] = {
      {"a small call behind a large one", {{0, true}, {1}}, {}, {0}, {{0, 1}}},
      {"two large ones, the second read first", {{0, true}, {1, true}}, {}, {1, 0}, {{}, {0, 1}}},
      {"small and large in turn, the later large read first",
       {{0}, {1, true}, {2}, {3, true}, {4}},
       {0},
       {1, 0},
       {{0}, {0, 1, 2, 3, 4}}},
      {"another window's call does not wait", {{0, true}, {1, false, "editor"}}, {1}, {0}, {{1, 0}}},
      {"a large text that is no call gives up its place", {{0, true, "Norvik", false}, {1}}, {}, {0}, {{1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dispatcher = std::make_shared<plugin::Dispatcher>();
    std::vector<int> seen;
    dispatcher->add(plugin::channel_ordered(
        "terminal_write", plugin::params(plugin::arg::token("channelId"), plugin::arg::i32("seq"), plugin::arg::text("data")),
        [&seen](tty::ChannelToken, std::int32_t seq, const std::string&) { seen.push_back(seq); },
        /*inline_limit=*/1 << 20));
    std::vector<std::function<void()>> reads, main_thread;
    shell::Router router(
        shell::Allowlist::application(), std::make_shared<shell::Builtins>(), dispatcher,
        [&](std::function<void()> task) { reads.push_back(std::move(task)); },
        [&](std::function<void()> task) { main_thread.push_back(std::move(task)); }, kLimit);
    auto run_main = [&] {
      while (!main_thread.empty()) {
        auto task = std::move(main_thread.front());
        main_thread.erase(main_thread.begin());
        task();
      }
    };
    std::map<int, std::vector<IpcReply>> replies;
    for (const auto& send : c.sends) {
      // each window with a terminal of its own
      const std::string channel = send.caller == "Norvik" ? "0f8fad5b-d9cb-469f-a165-70867728950e" : "7c9e6679-7425-40de-944b-e07fc1f90ae7";
      const std::string data(send.large ? 2 * kLimit : 1, 'x');
      std::string call = R"({"id":)" + std::to_string(send.seq) + R"(,"message":{"cmd":"terminal_write","args":"{\"channelId\":\")" +
                         channel + R"(\",\"seq\":)" + std::to_string(send.seq) + R"(,\"data\":\")" + data + R"(\"}"}})";
      if (!send.call) call.pop_back();
      router.handle(shell::IpcPost{std::move(call), send.caller, true},
                    [&replies, seq = send.seq](IpcReply reply) { replies[seq].push_back(std::move(reply)); });
    }
    run_main();
    ASSERT_EQ(reads.size(), c.reads_end.size());
    EXPECT_EQ(seen, c.seen_at_once) << "before any large call was read";
    for (std::size_t i = 0; i < c.reads_end.size(); ++i) {
      reads[c.reads_end[i]]();
      run_main();
      EXPECT_EQ(seen, c.seen_after_each[i]) << "once the read of large call " << c.reads_end[i] << " ended";
    }
    for (const auto& send : c.sends) {
      ASSERT_EQ(replies[send.seq].size(), 1u) << send.seq;
      const auto& reply = replies[send.seq][0];
      EXPECT_EQ(reply.ok, send.call) << send.seq << " " << reply.value;
      if (!send.call) {
        EXPECT_EQ(reply.value, "invalid IPC message: expected {cmd, args} with two texts");
      }
    }
  }
}

TEST(IpcReply, TextIsOkWithValueOrError) {
  EXPECT_EQ(IpcReply::success("linux").text(), R"({"ok":true,"value":"linux"})");
  EXPECT_EQ(IpcReply::success(nullptr).text(), R"({"ok":true,"value":null})");
  EXPECT_EQ(IpcReply::failure("no").text(), R"({"ok":false,"error":"no"})");
}

TEST(EventQueue, OneWakeAndOneArrayPerBatch) {
  std::atomic<int> wakes{0};
  shell::EventQueue queue([&] { ++wakes; });
  queue.emit("sync-data", Json{{"type", "success"}, {"msg", "数据拉取中"}});
  queue.emit("update-data", nullptr);
  EXPECT_EQ(wakes.load(), 1);
  const auto events = queue.drain().events;
  EXPECT_EQ(events,
            R"([{"event":"sync-data","payload":{"type":"success","msg":"数据拉取中"}},{"event":"update-data","payload":null}])");
  // The same batch as a function body of its own, for a window that cannot take it as an argument.
  EXPECT_EQ(shell::event_script(events), "return window.__norvik_event&&window.__norvik_event(" + events + ")");
  EXPECT_EQ(queue.drain().events, "");
  queue.emit("x", 1);
  EXPECT_EQ(wakes.load(), 2);
}

TEST(EventQueue, PacedEventsHandTheirConsumedCallbacksToTheirBatch) {
  shell::EventQueue queue([] {});
  std::vector<int> consumed;
  queue.emit_paced("shell-rx", 1, [&] { consumed.push_back(1); });
  queue.emit("sftp-ts", 2);
  queue.emit_paced("shell-rx", 3, [&] { consumed.push_back(3); });
  auto batch = queue.drain();
  EXPECT_NE(batch.events.find(R"({"event":"sftp-ts","payload":2})"), std::string::npos);
  ASSERT_EQ(batch.consumed.size(), 2u);
  EXPECT_TRUE(consumed.empty());  // only the shell, once the windows have answered
  for (auto& c : batch.consumed) c();
  EXPECT_EQ(consumed, (std::vector<int>{1, 3}));
  EXPECT_TRUE(queue.drain().consumed.empty());
}

TEST(EventQueue, ScriptTextEscapesWhatWouldBreakTheScript) {
  shell::EventQueue queue([] {});
  queue.emit("shell-rx", Json{{"data", "a\u2028b\u2029c</script>\"'\\\n"}});
  const auto events = queue.drain().events;
  const auto script = shell::event_script(events);
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.find("\u2029"), std::string::npos);
  EXPECT_NE(script.find(R"(a\u2028b\u2029c</script>\"'\\\n)"), std::string::npos);
  // The batch is plain JSON that reads back to the payload.
  auto parsed = Json::parse(events);
  EXPECT_EQ(parsed[0]["payload"]["data"], "a\u2028b\u2029c</script>\"'\\\n");
}

TEST(EventQueue, KeepsEachProducersOrderAcrossThreads) {
  shell::EventQueue queue([] {});
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue.emit("e", Json{{"t", t}, {"i", i}});
    });
  }
  std::vector<Json> seen;
  auto take = [&] {
    auto events = queue.drain().events;
    if (events.empty()) return;
    for (auto& e : Json::parse(events)) seen.push_back(e["payload"]);
  };
  // Drain while they produce, as the main loop would.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.size() < kThreads * kEach && std::chrono::steady_clock::now() < deadline) {
    take();
    std::this_thread::yield();
  }
  for (auto& p : producers) p.join();
  take();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& e : seen) {
    const int t = e["t"], i = e["i"];
    EXPECT_EQ(i, next[t]) << "producer " << t;
    next[t] = i + 1;
  }
}

// At quit the shell, and the router with it, may go while a large call is still being read off
// the main thread; the read's end must then touch nothing of the router's.
TEST(IpcRouter, AReadThatEndsAfterTheRouterHasGoneTouchesNothingOfIt) {
  auto dispatcher = std::make_shared<plugin::Dispatcher>();
  std::vector<std::function<void()>> reads;
  int handed_to_main = 0;
  bool replied = false;
  {
    shell::Router router(
        shell::Allowlist::application(), std::make_shared<shell::Builtins>(), dispatcher,
        [&](std::function<void()> task) { reads.push_back(std::move(task)); },
        [&](std::function<void()>) { ++handed_to_main; }, /*inline_check_limit=*/16);
    router.handle(shell::IpcPost{R"({"id":1,"message":{"cmd":"app_platform","args":"{\"padding\":\"xxxxxxxxxxxxxxxx\"}"}})",
                                 "Norvik", true},
                  [&replied](IpcReply) { replied = true; });
  }
  ASSERT_EQ(reads.size(), 1u);
  reads.front()();  // under the sanitizer build a use of the freed router fails here
  EXPECT_EQ(handed_to_main, 1) << "the read still hands its end to the main thread, which drops it";
  EXPECT_FALSE(replied);
}

}  // namespace
