/*
 * Tests the path of a call through the dispatcher: finding the command by name, reading its
 * arguments from the payload, running the handler on the caller, the pool or a channel's lane, and
 * passing back one answer. Handlers registered here mostly echo what they were given or record the
 * order they ran in, and PendingCall collects the answers with the thread each came from. Tests
 * that count answers or read shared records join the pool first, since only then can nothing more
 * arrive. The file also replaces the global operator new to count allocations.
 */
#include "plugin/args.hpp"
#include "plugin/dispatcher.hpp"
#include "unit/dispatch/calls.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <map>
#include <new>
#include <stdexcept>

// Counts allocations on the current thread, to show that matching a name allocates nothing. GCC
// cannot see that new and delete are replaced together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Per thread, so allocations made by pool threads do not disturb a count taken on the test thread.
thread_local std::size_t allocations = 0;
}
// Replaces the allocator for the whole test program, not just for this file. A request for 0 bytes
// asks malloc for 1, because malloc(0) may return null while operator new must return a valid
// pointer or throw.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both delete forms must give it back
// with free. The compiler may call the sized form when it knows the object's size, so it is
// replaced too.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using norvik_test::call;
using plugin::Dispatcher;
using plugin::Json;
using plugin::JsonText;
using plugin::RawBytes;
using plugin::Responder;
using namespace plugin::arg;

// Record type for the argument tests. Its field list drives both directions: reading takes the
// keys cols and rows, or an array in the order listed, so [3,4] gives cols 3 and rows 4. Swapping
// the two fields would change what the array form means.
struct TtySize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("TtySize", field("cols", &TtySize::cols), field("rows", &TtySize::rows));
  }
};

// State handed to handlers by the dispatcher rather than read from the call; the label shows which
// instance a handler received.
struct Manager {
  std::string label;
};

// Lower case with hyphens is also the form in which a token is printed back.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The pool comes first because the dispatcher is built on its executor. Members are destroyed in
// reverse order, so the dispatcher goes before the pool it refers to.
class DispatcherTest : public ::testing::Test {
 protected:
  boost::asio::thread_pool pool{4};
  Dispatcher dispatcher{pool.get_executor()};
};

// ---- names ----

TEST_F(DispatcherTest, MatchesNamesByteForByte) {
  // The names are chosen to be close: two differ only by a trailing underscore, and one continues
  // the synchronous name registered below. A match on a prefix would send a call to the wrong
  // handler.
  for (const char* name : {"terminal_open", "session_add", "get_hotkey_id", "shortcut_cmd_find", "shortcut_cmd_find_",
                           "ssh_terminal_get_precess_traffic_analysis_list", "ssh_terminal_get_brief_resource_info_list"}) {
    dispatcher.add(plugin::task(name, [name = std::string(name)] { return name; }));
  }
  dispatcher.add(plugin::synchronous("ssh_terminal_get_brief_resource_info", plugin::params(),
                                     [] { return std::string("ssh_terminal_get_brief_resource_info"); }));

  // Each name reaches its own command, neighbours included.
  for (auto name : dispatcher.names()) {
    auto answer = call(dispatcher, std::string(name), "{}");
    ASSERT_TRUE(answer) << name;
    EXPECT_TRUE(answer->resolved()) << name;
    EXPECT_EQ(answer->value, Json(std::string(name)));
  }

  // Each entry is a near miss: other case, a blank at either end, a missing last letter, one
  // changed letter. The last has the 13 letters of terminal_open plus a NUL, 14 bytes in all, and
  // would match if the comparison stopped at the NUL.
  const std::string unknown[] = {
      "",
      "Terminal_open",
      "terminal_open ",
      " terminal_open",
      "session_ad",  // cut short
      "get_hotkey_i",
      "ssh_terminal_get_process_traffic_analysis_list",
      std::string("terminal_open\0", 14),
  };
  for (const auto& name : unknown) {
    norvik_test::PendingCall pending;
    plugin::Invocation invocation{name, JsonText{"{}"}, pending.responder(name)};
    EXPECT_FALSE(dispatcher.invoke(invocation)) << name;
    EXPECT_FALSE(invocation.responder.answered()) << "an unknown name must leave the call to the shell: " << name;
    // invoke() returned false and left the responder alone, so the caller has to answer. Dropping
    // it instead would report that the command ended without an answer.
    invocation.responder.reject(Json(Dispatcher::not_found_text(name)));
    EXPECT_EQ(pending.answers().front().value, Json("command `" + name + "` not found"));
  }
}

TEST_F(DispatcherTest, LookupOfAnUnknownNameAllocatesNothing) {
  dispatcher.add(plugin::task("terminal_open", [] {}));
  dispatcher.freeze();
  // Same length as the registered name and different only in the last byte, so comparing lengths
  // is not enough to turn it down. The table is frozen and the invocation built before the count
  // is read, which leaves only the work of invoke() to be measured.
  plugin::Invocation invocation{"terminal_opem", JsonText{"{}"}, Responder()};
  const auto before = allocations;
  EXPECT_FALSE(dispatcher.invoke(invocation));
  EXPECT_EQ(allocations, before);
}

TEST(DispatcherRegistration, RefusesDuplicatesAndLateCommands) {
  // This style starts the test program afresh for each death test instead of going on in a bare
  // fork, which matters in a program that also uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process that must end with this text on its error output. A
  // duplicate thus stops the program during registration and does not replace the first command.
  EXPECT_DEATH(
      {
        Dispatcher d;
        d.add(plugin::task("get_app", [] {}));
        d.add(plugin::task("get_app", [] {}));
      },
      "`get_app` registered twice");
  // Once frozen, the table takes no more commands, even when it is empty and the name is new.
  EXPECT_DEATH(
      {
        Dispatcher d;
        d.freeze();
        d.add(plugin::task("get_app", [] {}));
      },
      "`get_app` added after the table was frozen");
}

// ---- argument kinds ----

class ArgumentKindsTest : public DispatcherTest {
 protected:
  // Registers one command per argument kind, and each sends back the value it received. The answer
  // therefore shows what the reader made of the payload, and a rejection shows that the handler
  // was not reached.
  void SetUp() override {
    auto echo = [](auto value) { return Json(utils::json::to_value(value)); };
    dispatcher.add(plugin::task("take_u16", plugin::params(u16("port")), echo));
    dispatcher.add(plugin::task("take_i8", plugin::params(i8("type")), echo));
    dispatcher.add(plugin::task("take_i16", plugin::params(i16("v")), echo));
    dispatcher.add(plugin::task("take_i32", plugin::params(i32("v")), echo));
    dispatcher.add(plugin::task("take_text", plugin::params(text("name")), echo));
    dispatcher.add(plugin::task("take_bool", plugin::params(boolean("flag")), echo));
    dispatcher.add(plugin::task("take_texts", plugin::params(texts("names")), echo));
    dispatcher.add(plugin::task("take_bytes", plugin::params(bytes("data")), echo));
    dispatcher.add(plugin::task("take_json", plugin::params(json("highlight")), [](Json v) { return v; }));
    // Printing the token shows that different spellings end up as one canonical form.
    dispatcher.add(plugin::task("take_token", plugin::params(token("channelId")),
                                [](tty::ChannelToken t) { return t.to_string(); }));
    dispatcher.add(plugin::task("take_record", plugin::params(record<TtySize>("ttySize")), echo));
    dispatcher.add(plugin::task("take_records", plugin::params(records<TtySize>("sizes")), echo));
    dispatcher.add(plugin::task(
        "take_optionals",
        plugin::params(optional_text("groupName"), optional_i32("type"), optional_bool("reuse"), optional_u64("size"),
                       optional_texts("tags"), optional_token("channelId")),
        [](std::optional<std::string> name, std::optional<std::int32_t> type, std::optional<bool> reuse,
           std::optional<std::uint64_t> size, std::optional<std::vector<std::string>> tags,
           std::optional<tty::ChannelToken> channel) {
          // Each empty optional is written as null, so the answer tells a missing value from one
          // that is present but zero, false or empty, such as reuse false or an empty tag list.
          Json out = Json::object();
          out["groupName"] = name ? Json(*name) : Json();
          out["type"] = type ? Json(*type) : Json();
          out["reuse"] = reuse ? Json(*reuse) : Json();
          out["size"] = size ? Json(*size) : Json();
          out["tags"] = tags ? Json(*tags) : Json();
          out["channelId"] = channel ? Json(channel->to_string()) : Json();
          return out;
        }));
    // Declares port before name, while some payloads give name first. That separates the order of
    // the parameters from the order of the keys.
    dispatcher.add(plugin::task("take_two", plugin::params(u16("port"), text("name")),
                                [](std::uint16_t port, std::string name) { return name + ":" + std::to_string(port); }));
  }
};

// One row of the table below: a command, its payload and the outcome.
struct KindCase {
  const char* command;
  const char* payload;
  bool resolves;
  const char* expected;  // the answer as JSON text when resolved, the rejection text otherwise
};

TEST_F(ArgumentKindsTest, ReadsEachKindAndNamesTheFirstBadArgument) {
  // A whole number outside the range is an invalid value, as with 70000 for u16, whose top is
  // 65535. A number written with a fraction is an invalid type, and that includes 22.0. The size
  // 18446744073709551615 is the top of u64 and would not survive a detour through a signed integer
  // or a double. Each rejection names the parameter first and then the command, so a changed
  // wording in the reader shows up in many rows at once.
  const KindCase cases[] = {
      {"take_u16", R"({"port":65535})", true, "65535"},
      {"take_u16", R"({"port":0,"extra":{"deep":[1,2]}})", true, "0"},
      {"take_u16", R"({"port":70000})", false,
       "invalid args `port` for command `take_u16`: invalid value: integer `70000`, expected u16"},
      {"take_u16", R"({"port":-1})", false,
       "invalid args `port` for command `take_u16`: invalid value: integer `-1`, expected u16"},
      {"take_u16", R"({"port":22.5})", false,
       "invalid args `port` for command `take_u16`: invalid type: floating point `22.5`, expected u16"},
      {"take_u16", R"({"port":22.0})", false,
       "invalid args `port` for command `take_u16`: invalid type: floating point `22.0`, expected u16"},
      {"take_u16", R"({"port":"22"})", false,
       "invalid args `port` for command `take_u16`: invalid type: string \"22\", expected u16"},
      {"take_u16", R"({"port":null})", false,
       "invalid args `port` for command `take_u16`: invalid type: null, expected u16"},
      {"take_u16", R"({"Port":22})", false,
       "invalid args `port` for command `take_u16`: command take_u16 missing required key port"},
      {"take_i8", R"({"type":-128})", true, "-128"},
      {"take_i8", R"({"type":128})", false,
       "invalid args `type` for command `take_i8`: invalid value: integer `128`, expected i8"},
      {"take_i16", R"({"v":-32769})", false,
       "invalid args `v` for command `take_i16`: invalid value: integer `-32769`, expected i16"},
      {"take_i32", R"({"v":2147483647})", true, "2147483647"},
      {"take_i32", R"({"v":2147483648})", false,
       "invalid args `v` for command `take_i32`: invalid value: integer `2147483648`, expected i32"},
      {"take_text", R"({"name":"数据"})", true, R"("数据")"},
      {"take_text", R"({"name":null})", false,
       "invalid args `name` for command `take_text`: invalid type: null, expected a string"},
      {"take_bool", R"({"flag":1})", false,
       "invalid args `flag` for command `take_bool`: invalid type: integer `1`, expected a boolean"},
      {"take_texts", R"({"names":["a","b"]})", true, R"(["a","b"])"},
      {"take_texts", R"({"names":["a",1]})", false,
       "invalid args `names` for command `take_texts`: invalid type: integer `1`, expected a string"},
      {"take_texts", R"({"names":"a"})", false,
       "invalid args `names` for command `take_texts`: invalid type: string \"a\", expected a sequence"},
      {"take_bytes", R"({"data":[0,255]})", true, "[0,255]"},
      {"take_bytes", R"({"data":[0,256]})", false,
       "invalid args `data` for command `take_bytes`: invalid value: integer `256`, expected u8"},
      // A JSON value fails only when absent.
      {"take_json", R"({"highlight":null})", true, "null"},
      {"take_json", R"({"highlight":{"b":[1,{"c":2.5}],"a":"x"}})", true, R"({"b":[1,{"c":2.5}],"a":"x"})"},
      {"take_json", R"({})", false,
       "invalid args `highlight` for command `take_json`: command take_json missing required key highlight"},
      // Token forms all name the same 16 bytes.
      {"take_token", R"({"channelId":" 0F8FAD5B-D9CB-469F-A165-70867728950E "})", true,
       R"("0f8fad5b-d9cb-469f-a165-70867728950e")"},
      {"take_token", R"({"channelId":"0f8fad5bd9cb469fa16570867728950e"})", true,
       R"("0f8fad5b-d9cb-469f-a165-70867728950e")"},
      {"take_token", R"({"channelId":5})", false,
       "invalid args `channelId` for command `take_token`: invalid type: integer `5`, expected a string"},
      {"take_token", R"({"channelId":"tab-1"})", false,
       "invalid args `channelId` for command `take_token`: unsupported token format"},
      // Records read their own fields and ignore the rest.
      {"take_record", R"({"ttySize":{"rows":24,"ip":"h","cols":80}})", true, R"({"cols":80,"rows":24})"},
      {"take_record", R"({"ttySize":{"cols":80}})", false,
       "invalid args `ttySize` for command `take_record`: missing field `rows`"},
      {"take_record", R"({"cols":80,"rows":24})", false,
       "invalid args `ttySize` for command `take_record`: command take_record missing required key ttySize"},
      {"take_records", R"({"sizes":[{"cols":1,"rows":2},[3,4]]})", true, R"([{"cols":1,"rows":2},{"cols":3,"rows":4}])"},
      {"take_records", R"({"sizes":[{"cols":1,"rows":2},{"cols":1}]})", false,
       "invalid args `sizes` for command `take_records`: missing field `rows`"},
      // Optional kinds: absent and null are none.
      {"take_optionals", R"({})", true,
       R"({"groupName":null,"type":null,"reuse":null,"size":null,"tags":null,"channelId":null})"},
      {"take_optionals", R"({"groupName":null,"type":null,"reuse":null,"size":null,"tags":null,"channelId":null})", true,
       R"({"groupName":null,"type":null,"reuse":null,"size":null,"tags":null,"channelId":null})"},
      {"take_optionals",
       R"({"groupName":"g","type":-3,"reuse":false,"size":18446744073709551615,"tags":[],"channelId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
       true,
       R"({"groupName":"g","type":-3,"reuse":false,"size":18446744073709551615,"tags":[],"channelId":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {"take_optionals", R"({"size":-1})", false,
       "invalid args `size` for command `take_optionals`: invalid value: integer `-1`, expected u64"},
      {"take_optionals", R"({"type":1.5})", false,
       "invalid args `type` for command `take_optionals`: invalid type: floating point `1.5`, expected i32"},
      // The first bad parameter in declaration order decides.
      {"take_two", R"({"name":7,"port":70000})", false,
       "invalid args `port` for command `take_two`: invalid value: integer `70000`, expected u16"},
      {"take_two", R"({"port":22})", false,
       "invalid args `name` for command `take_two`: command take_two missing required key name"},
      {"take_two", R"({"port":22,"name":"h"})", true, R"("h:22")"},
      // Arguments that are no JSON object.
      {"take_u16", "[22]", false, "invalid args `port` for command `take_u16`: the call's arguments are not a JSON object"},
      // A key given twice is refused, not folded into its last value: a parameter's own key (also
      // when the first was null, or spelt with an escape) ...
      {"take_u16", R"({"port":22,"port":23})", false, "invalid args `port` for command `take_u16`: duplicate field `port`"},
      {"take_u16", R"({"port":null,"port":23})", false, "invalid args `port` for command `take_u16`: duplicate field `port`"},
      {"take_u16", R"({"port":22,"p\u006frt":22})", false,
       "invalid args `port` for command `take_u16`: duplicate field `port`"},
      {"take_optionals", R"({"groupName":"a","groupName":null})", false,
       "invalid args `groupName` for command `take_optionals`: duplicate field `groupName`"},
      // ... and a field inside a record, at any depth.
      {"take_record", R"({"ttySize":{"cols":80,"rows":24,"cols":81}})", false,
       "invalid args `ttySize` for command `take_record`: duplicate field `cols`"},
      {"take_records", R"({"sizes":[{"cols":1,"rows":2},{"rows":3,"cols":1,"rows":4}]})", false,
       "invalid args `sizes` for command `take_records`: duplicate field `rows`"},
      // Repeats the reader does not look at stay harmless: keys no parameter names, unknown
      // fields of a record.
      {"take_u16", R"({"port":22,"x":1,"x":[2]})", true, "22"},
      {"take_record", R"({"ttySize":{"cols":80,"ip":"a","rows":24,"ip":"b"}})", true, R"({"cols":80,"rows":24})"},
      // Parameter order still decides which failure is reported.
      {"take_two", R"({"name":"a","port":70000,"name":"b"})", false,
       "invalid args `port` for command `take_two`: invalid value: integer `70000`, expected u16"},
      {"take_two", R"({"name":"a","port":22,"name":"b"})", false,
       "invalid args `name` for command `take_two`: duplicate field `name`"},
      // A record in array form with too many elements names the length; no position anywhere.
      {"take_record", R"({"ttySize":[80,24,1]})", false,
       "invalid args `ttySize` for command `take_record`: invalid length 3, expected fewer elements in array"},
      {"take_record", "{\n  \"ttySize\" :\n  {\"cols\":\"80\",\"rows\":24}\n}", false,
       "invalid args `ttySize` for command `take_record`: invalid type: string \"80\", expected u16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    auto answer = call(dispatcher, c.command, c.payload);
    ASSERT_TRUE(answer);
    // A mismatch prints the answer itself, which holds the rejection text when a call fails
    // unexpectedly.
    ASSERT_EQ(answer->resolved(), c.resolves) << answer->value.dump();
    if (c.resolves) {
      // Compared as parsed JSON and not as text, so spacing plays no part. A rejection is a plain
      // JSON string and is compared word for word.
      EXPECT_EQ(answer->value, Json::parse(c.expected));
    } else {
      EXPECT_EQ(answer->value, Json(c.expected));
    }
  }
}

TEST_F(ArgumentKindsTest, RawBytesAndBrokenTextAreRejectedForCommandsWithArguments) {
  // Bytes are not tried as JSON text. The rejection still names the first parameter, as for other
  // bad arguments.
  auto bytes = call(dispatcher, "take_u16", RawBytes{{1, 2, 3}});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->value,
            Json("invalid args `port` for command `take_u16`: the call carried raw bytes, not a JSON object"));

  // Optional parameters do not make raw bytes acceptable: an empty byte payload is refused,
  // whereas the empty object in the table above is read as six absent values.
  auto optional = call(dispatcher, "take_optionals", RawBytes{});
  ASSERT_TRUE(optional);
  EXPECT_TRUE(optional->rejected());

  // The page's text is checked strictly, and the reason carries no position.
  for (const char* text : {"{", R"({"port":22,})", R"({'port':22})", ""}) {
    // An unclosed object, a trailing comma, single quotes and an empty text must each be refused.
    // Only the beginning of the message is pinned, because the rest is the parser's own reason.
    auto answer = call(dispatcher, "take_u16", text);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->rejected());
    auto message = answer->value.get<std::string>();
    EXPECT_THAT(message, ::testing::StartsWith(
                             "invalid args `port` for command `take_u16`: the call's arguments are not valid JSON: "));
    EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr(" at line ")));
  }
}

TEST_F(DispatcherTest, CommandsWithoutArgumentsIgnoreThePayload) {
  dispatcher.add(plugin::task("get_app", [] { return 1; }));
  dispatcher.state().manage(std::make_shared<Manager>(Manager{"m"}));
  // State comes from the dispatcher and not from the payload, so a command that takes nothing else
  // counts as having no arguments.
  dispatcher.add(plugin::task("server_logout", plugin::params(state<Manager>("manager")),
                              [](Manager& m) { return m.label; }));
  // Raw bytes, text that is no JSON and an object with an unknown key would each trip a reader
  // that looked at the payload. Both commands must answer as if nothing had been sent.
  for (plugin::Payload payload : {plugin::Payload{RawBytes{{0xff, 0}}}, plugin::Payload{JsonText{"not json"}},
                                  plugin::Payload{JsonText{R"({"x":1})"}}}) {
    auto plain = call(dispatcher, "get_app", payload);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->resolved());
    auto with_state = call(dispatcher, "server_logout", payload);
    ASSERT_TRUE(with_state);
    EXPECT_EQ(with_state->value, Json("m"));
  }
}

TEST_F(DispatcherTest, InjectsManagedStateAndNamesAMissingOne) {
  // Registration succeeds although no Manager is managed yet; the state is looked up when a call
  // arrives. That lets commands be added before the state they use.
  dispatcher.add(plugin::task("terminal_close", plugin::params(state<Manager>("manager"), token("channelId")),
                              [](Manager& m, tty::ChannelToken) { return m.label; }));
  const std::string payload = std::string(R"({"channelId":")") + kUuid + "\"}";

  // The token in the payload is valid, so the rejection can only come from the missing state.
  auto missing = call(dispatcher, "terminal_close", payload);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->value, Json("state `manager` of command `terminal_close` is not managed"));

  EXPECT_TRUE(dispatcher.state().manage(std::make_shared<Manager>(Manager{"shells"})));
  // A second object of the same type is turned down and the first stays in place, as the label
  // "shells" in the answer below confirms.
  EXPECT_FALSE(dispatcher.state().manage(std::make_shared<Manager>(Manager{"other"})));
  auto found = call(dispatcher, "terminal_close", payload);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value, Json("shells"));
}

// ---- execution and answers ----

TEST_F(DispatcherTest, SynchronousCommandsAnswerBeforeInvokeReturnsAndTasksRunOnThePool) {
  auto where = [] { return Json(std::hash<std::thread::id>{}(std::this_thread::get_id())); };
  dispatcher.add(plugin::synchronous("utils_read_file", plugin::params(), where));
  dispatcher.add(plugin::task("get_app", where));

  norvik_test::PendingCall sync;
  plugin::Invocation sync_call{"utils_read_file", JsonText{"{}"}, sync.responder("utils_read_file")};
  ASSERT_TRUE(dispatcher.invoke(sync_call));
  // The answers are read without waiting. A synchronous command has to have answered by now, and
  // on this very thread.
  ASSERT_EQ(sync.answers().size(), 1u) << "answered before invoke returned";
  EXPECT_EQ(sync.answers()[0].thread, std::this_thread::get_id());

  auto task = call(dispatcher, "get_app", "{}");
  ASSERT_TRUE(task);
  // The recorded thread is the one that gave the answer, so a task must have been answered from
  // the pool.
  EXPECT_NE(task->thread, std::this_thread::get_id());
}

TEST(DispatcherAnswers, EveryCallIsAnsweredExactlyOnce) {
  utils::log::Capture log;
  boost::asio::thread_pool pool(2);
  Dispatcher dispatcher(pool.get_executor());
  // The text of a utils::Error is meant for the caller and is passed on as it is. Another
  // exception, like the one in the next command, yields only a general message, and its own text
  // goes to the log.
  dispatcher.add(plugin::task("get_env", []() -> utils::Result<int> { throw utils::Error("数据库未初始化"); }));
  dispatcher.add(plugin::task("get_terminal", []() -> int { throw std::runtime_error("vector::at"); }));
  dispatcher.add(plugin::task("get_hotkey_id", [](Responder) { /* drops its responder */ }));
  dispatcher.add(plugin::task("get_app", []() { return utils::Result<int>(utils::fail("无效的配置")); }));
  dispatcher.add(plugin::task("reset_highlight", [] {}));
  // The first answer stands, and the rejection that follows must have no effect.
  dispatcher.add(plugin::task("get_log_path", [](Responder answer) {
    answer.resolve(Json("first"));
    answer.reject(Json("second"));
  }));

  // Pairs each command with whether it resolves and the value it must give. A handler that returns
  // nothing resolves with null.
  const std::map<std::string, std::pair<bool, Json>> expected = {
      {"get_env", {false, Json("数据库未初始化")}},
      {"get_terminal", {false, Json("command `get_terminal` failed with an internal error")}},
      {"get_hotkey_id", {false, Json("command `get_hotkey_id` ended without an answer")}},
      {"get_app", {false, Json("无效的配置")}},
      {"reset_highlight", {true, Json()}},
      {"get_log_path", {true, Json("first")}},
  };
  std::map<std::string, norvik_test::PendingCall> pending;
  for (const auto& [name, _] : expected) {
    plugin::Invocation invocation{name, JsonText{"{}"}, pending[name].responder(name)};
    ASSERT_TRUE(dispatcher.invoke(invocation));
  }
  // Without the join the count could be taken too early: a second answer might still be on its
  // way, and the dropped responder answers only when its task lets go of it.
  pool.join();  // every task has finished and dropped what it held

  for (const auto& [name, outcome] : expected) {
    SCOPED_TRACE(name);
    auto answers = pending[name].answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].resolved(), outcome.first);
    EXPECT_EQ(answers[0].value, outcome.second);
  }
  // Exactly one error entry is expected: neither the utils::Error nor the returned failure is
  // logged at this level, since their text already reached the caller.
  EXPECT_THAT(log.messages("app", utils::log::Level::Error),
              ::testing::ElementsAre("command `get_terminal` failed with an internal error: vector::at"));
}

TEST(DispatcherAnswers, ReplacingAnUnansweredResponderAnswersIt) {
  norvik_test::PendingCall first;
  norvik_test::PendingCall second;
  Responder responder = first.responder("a");
  // Assigning over a responder that still owes an answer must not lose its call. The old call is
  // answered as if its responder had been dropped, and the new one stays open until it is resolved
  // below.
  responder = second.responder("b");
  ASSERT_EQ(first.answers().size(), 1u);
  EXPECT_EQ(first.answers()[0].value, Json("command `a` ended without an answer"));
  responder.resolve(Json(1));
  EXPECT_EQ(second.answers().size(), 1u);
}

// Terminal input for one channel keeps its order; channels and other commands do not wait on each other.
TEST(DispatcherOrder, ChannelOrderedCallsRunInArrivalOrderPerToken) {
  boost::asio::thread_pool pool(4);
  Dispatcher dispatcher(pool.get_executor());
  std::mutex mutex;
  std::map<std::string, std::vector<int>> seen;
  dispatcher.add(plugin::channel_ordered("terminal_write", plugin::params(token("channelId"), i32("seq")),
                                         [&](tty::ChannelToken channel, std::int32_t seq) {
                                           // Every seventh call lingers for 200 microseconds. If
                                           // calls of one channel ran side by side, those behind
                                           // it would overtake it and the sequence would come out
                                           // unsorted.
                                           if (seq % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                                           // Calls of one channel do not overlap, but the two
                                           // channels run at the same time and share this map.
                                           std::lock_guard lock(mutex);
                                           seen[channel.to_string()].push_back(seq);
                                         }));
  // Spellings of two tokens: case, braces and the 32-digit form name the same channel.
  const std::vector<std::vector<std::string>> spellings = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
       "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5bd9cb469fa16570867728950e"},
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "urn:uuid:7c9e6679-7425-40de-944b-e07fc1f90ae7"},
  };
  std::vector<norvik_test::PendingCall> pending(400);
  for (int seq = 0; seq < 400; ++seq) {
    // Even numbers go to the first channel and odd ones to the second, and each takes its
    // spellings in turn. For seq 6 the index is 3 % 4 = 3, the 32-digit form; for seq 7 it is 3 %
    // 2 = 1, the urn form.
    const auto& forms = spellings[seq % 2];
    const std::string payload =
        R"({"channelId":")" + forms[(seq / 2) % forms.size()] + R"(","seq":)" + std::to_string(seq) + "}";
    plugin::Invocation invocation{"terminal_write", JsonText{payload}, pending[seq].responder("terminal_write")};
    ASSERT_TRUE(dispatcher.invoke(invocation));
  }
  // Waits for all 400 calls, after which the map can be read without the mutex.
  pool.join();

  // Six spellings must give only two entries. If the lane were picked by the text of the token,
  // the calls of one channel would be spread over several lanes and lose their order.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [channel, sequence] : seen) {
    ASSERT_EQ(sequence.size(), 200u) << channel;
    EXPECT_TRUE(std::is_sorted(sequence.begin(), sequence.end())) << channel;
  }
  for (auto& p : pending) EXPECT_EQ(p.answers().size(), 1u);
}

TEST(DispatcherOrder, ABusyChannelDoesNotHoldUpAnotherOrAPlainTask) {
  boost::asio::thread_pool pool(4);
  Dispatcher dispatcher(pool.get_executor());
  std::latch other_channel_ran(1);
  std::latch plain_task_ran(1);
  std::atomic<bool> waited_in_vain{false};
  dispatcher.add(plugin::channel_ordered("terminal_resize", plugin::params(token("channelId"), boolean("block")),
                                         [&](tty::ChannelToken, bool block) {
                                           // The call on the second channel only reports that it
                                           // ran, which it can do only if the blocked first
                                           // channel does not hold it up.
                                           if (!block) return other_channel_ran.count_down();
                                           // Blocks this channel until the other channel's call has run.
                                           auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                                           // Both signals are needed: the other channel's call and
                                           // the plain task. Polling with a deadline lets a
                                           // dispatcher that makes them wait fail the test after 5
                                           // seconds; a plain wait on the latches could hang for
                                           // good.
                                           while (!other_channel_ran.try_wait() || !plain_task_ran.try_wait()) {
                                             if (std::chrono::steady_clock::now() > deadline) {
                                               waited_in_vain = true;
                                               return;
                                             }
                                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                           }
                                         }));
  dispatcher.add(plugin::task("get_app", [&] { plain_task_ran.count_down(); }));

  // With a limit of 0 the call is started and not waited for, since it cannot finish before the
  // two calls below. Its answer can still arrive later, because the responder shares ownership of
  // the record it writes to.
  auto first = call(dispatcher, "terminal_resize",
                    R"({"channelId":"0f8fad5b-d9cb-469f-a165-70867728950e","block":true})", std::chrono::milliseconds(0));
  auto second = call(dispatcher, "terminal_resize",
                     R"({"channelId":"7c9e6679-7425-40de-944b-e07fc1f90ae7","block":false})");
  auto plain = call(dispatcher, "get_app", "{}");
  // The blocking handler uses the latches and the flag of this function, so it must have ended
  // before the flag is read and before they go out of scope.
  pool.join();
  EXPECT_FALSE(waited_in_vain);
  EXPECT_TRUE(second && plain);
}

// A short call of a command with an inline limit (a keystroke) runs on the caller while its channel
// is idle; behind a busy channel, or too long, it takes its turn on the lane like any ordered call.
TEST(DispatcherOrder, ShortOrderedCallsRunOnTheCallerOnlyWhileTheirChannelIsIdle) {
  boost::asio::thread_pool pool(2);
  Dispatcher dispatcher(pool.get_executor());
  constexpr std::size_t kLimit = 96;
  std::latch release(1);
  std::mutex mutex;
  std::map<std::string, std::vector<std::int32_t>> seen;
  dispatcher.add(plugin::channel_ordered("terminal_write", plugin::params(token("channelId"), i32("seq"), text("pad")),
                                         [&](tty::ChannelToken channel, std::int32_t seq, const std::string& pad) {
                                           // A pad that begins with "hold" parks the call on the
                                           // latch and keeps its channel busy for as long as the
                                           // test needs.
                                           if (pad.starts_with("hold")) release.wait();
                                           std::lock_guard lock(mutex);
                                           seen[channel.to_string()].push_back(seq);
                                         },
                                         kLimit));
  const std::string a = kUuid, b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const auto caller = std::this_thread::get_id();
  std::vector<norvik_test::PendingCall> pending(5);
  auto invoke = [&](int seq, const std::string& channel, const std::string& pad) {
    // With an empty pad and a one-digit seq this text is 69 bytes, below the limit of 96. The held
    // call adds 4 + 96 bytes of padding and comes to 169, well above it. The size is returned so
    // that the test can assert on which side of the limit a call falls.
    const std::string text = R"({"channelId":")" + channel + R"(","seq":)" + std::to_string(seq) + R"(,"pad":")" + pad + R"("})";
    plugin::Invocation invocation{"terminal_write", JsonText{text}, pending[seq].responder("terminal_write")};
    EXPECT_TRUE(dispatcher.invoke(invocation));
    return text.size();
  };
  // Yields the thread that gave the answer, or nothing while the call is still open, so a single
  // comparison covers both whether and where it ran.
  auto answered_on = [&](int seq) -> std::optional<std::thread::id> {
    auto answers = pending[seq].answers();
    if (answers.empty()) return std::nullopt;
    EXPECT_TRUE(answers[0].resolved()) << seq;
    return answers[0].thread;
  };

  ASSERT_LE(invoke(0, a, ""), kLimit);
  EXPECT_EQ(answered_on(0), caller) << "an idle channel's short call runs before invoke returns";
  // This call must be too long to run on the caller. Run there, it would block the test thread on
  // the latch that only this thread releases.
  ASSERT_GT(invoke(1, a, "hold" + std::string(kLimit, 'x')), kLimit);  // on the lane, held there
  invoke(2, a, "");
  // This holds without any waiting: the call ahead of it stays parked until the latch is released
  // further down.
  EXPECT_EQ(answered_on(2), std::nullopt) << "a short call overtook the call before it on its channel";
  invoke(3, b, "");
  EXPECT_EQ(answered_on(3), caller) << "another channel's short call waited for a busy channel";
  // Must come before the join, which would otherwise wait forever for the parked call.
  release.count_down();
  ASSERT_TRUE(pending[2].wait());
  pool.join();
  // The pool's threads have ended, so a call sent to a lane now would stay unanswered. An answer
  // shows that it ran right here.
  invoke(4, a, "");  // the channel is idle again
  EXPECT_EQ(answered_on(4), caller);

  EXPECT_NE(answered_on(1), caller);
  EXPECT_NE(answered_on(2), caller);
  // Call 2 was short but kept its place behind the long call 1. Running on the caller does not
  // change the order within a channel.
  EXPECT_EQ(seen[a], (std::vector<std::int32_t>{0, 1, 2, 4}));
  EXPECT_EQ(seen[b], (std::vector<std::int32_t>{3}));
}

TEST(DispatcherOrder, OrderedCallsWithABadTokenAreRejectedLikeAnyBadArgument) {
  boost::asio::thread_pool pool(2);
  Dispatcher dispatcher(pool.get_executor());
  // The token both selects the lane and is an argument of the handler. When it cannot be read
  // there is no lane to queue on, and the call must still be answered with the usual rejection.
  dispatcher.add(plugin::channel_ordered("terminal_write", plugin::params(token("channelId"), text("data")),
                                         [](tty::ChannelToken, std::string) {}));
  const std::pair<plugin::Payload, const char*> cases[] = {
      {JsonText{R"({"channelId":"nope","data":"ls"})"},
       "invalid args `channelId` for command `terminal_write`: unsupported token format"},
      {JsonText{R"({"data":"ls"})"},
       "invalid args `channelId` for command `terminal_write`: command terminal_write missing required key channelId"},
      {RawBytes{{'l', 's'}},
       "invalid args `channelId` for command `terminal_write`: the call carried raw bytes, not a JSON object"},
      // Two tokens in one call name no channel: refused, never queued on either.
      {JsonText{R"({"channelId":"0f8fad5b-d9cb-469f-a165-70867728950e","data":"ls",)"
                R"("channelId":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})"},
       "invalid args `channelId` for command `terminal_write`: duplicate field `channelId`"},
  };
  for (const auto& [payload, text] : cases) {
    // call() waits for an answer with a limit, so a call that got lost on the way to a lane would
    // show as a missing answer and not as a hang.
    auto answer = call(dispatcher, "terminal_write", payload);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, Json(text));
  }
}

}  // namespace
