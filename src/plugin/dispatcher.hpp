#pragma once
// The one entry of every UI call: a table of named commands, built once from the plugins'
// register_commands(Dispatcher&) and then frozen. The shell hands each call over as an Invocation;
// the dispatcher starts the command's handler and answers through the call's one-shot Responder.
//
//   Responder answer("utils_read_file", [](Responder::Outcome outcome, Json value) { ... });
//   Invocation call{"utils_read_file", JsonText{R"({"filePath":"/tmp/k"})"}, std::move(answer)};
//   if (!dispatcher.invoke(call)) call.responder.reject(Dispatcher::not_found_text(call.name));
//
// Commands are registered with the typed forms of plugin/args.hpp.
#include "plugin/state.hpp"
#include "tty/shell_manager/token.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plugin {

using Json = nlohmann::ordered_json;

// The arguments of a call as the page sent them: JSON text (parsed inside the command's task, or
// by the caller before, so big payloads never hold up the main loop) or raw bytes, which no
// command reads.
struct JsonText {
  std::string text;
};
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<JsonText, RawBytes>;

// Answers one call exactly once. A responder destroyed without an answer rejects the call with
// "command `NAME` ended without an answer", so the page never waits forever; a moved-from one
// answers nothing. Move-only; not for concurrent use (one owner answers).
class Responder {
 public:
  enum class Outcome { resolved, rejected };
  using Reply = std::move_only_function<void(Outcome, Json)>;

  Responder() = default;
  Responder(std::string command, Reply reply);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Only the first answer counts; later ones are ignored.
  void resolve(Json value);
  void reject(Json value);  // an error text travels as a JSON string

  // True once answered (or when there is nobody to answer).
  bool answered() const { return !reply_; }
  const std::string& command() const { return command_; }

 private:
  void answer(Outcome outcome, Json value);

  std::string command_;
  Reply reply_;
};

// One member of a call's argument object: its key (escapes resolved) and where its value's JSON
// text lies in the payload.
struct ArgumentMember {
  std::string key;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// A call's argument object split into its members, or why it cannot be: the text is not JSON, or
// not an object. The whole text is checked once, by the strict reader; every argument is later
// read from its member's text.
using ArgumentMembers = std::expected<std::vector<ArgumentMember>, std::string>;
ArgumentMembers split_arguments(std::string_view text);

struct Invocation {
  std::string name;
  Payload payload;
  Responder responder;
  // The payload's split, when the caller has made it already (the desktop shell does, as its
  // check of the message); otherwise the call makes it on first use.
  std::optional<ArgumentMembers> members = std::nullopt;
};

// One call as its handler sees it.
class Call {
 public:
  Call(std::shared_ptr<const std::string> command, Payload payload, Responder responder,
       std::shared_ptr<const StateRegistry> state, std::optional<ArgumentMembers> members = std::nullopt);

  const std::string& command() const { return *command_; }
  const Payload& payload() const { return payload_; }
  Responder& responder() { return responder_; }
  const StateRegistry& state() const { return *state_; }

  // The member `key` of the argument object, or nullptr when the object has no such key; the
  // text is checked and split into members on first use. Fails with the reason no argument can be
  // read (the call carried raw bytes, its text is not JSON or not an object) or, for a key given
  // twice, "duplicate field `key`". Arguments are read from their member's text by the strict
  // reader, so a repeat deeper inside a value is refused too.
  std::expected<const ArgumentMember*, std::string> member(std::string_view key);

  // The JSON text of a member's value, a view into the payload.
  std::string_view text_of(const ArgumentMember& member) const;

  // The argument object as a tree, parsed on first use; a repeated member keeps its last value, so
  // arguments are read through member() instead. Fails like member().
  const std::expected<Json, std::string>& arguments();

  // The token of `channelId` of a channel-ordered call, read once by the dispatcher to find the
  // call's lane; none for other calls, or when that argument is not a readable token.
  const std::optional<tty::ChannelToken>& channel() const { return channel_; }
  void set_channel(tty::ChannelToken token) { channel_ = token; }

 private:
  const ArgumentMembers& members();

  std::shared_ptr<const std::string> command_;
  Payload payload_;
  Responder responder_;
  std::shared_ptr<const StateRegistry> state_;
  std::optional<std::expected<Json, std::string>> arguments_;
  // Offsets, not views: the payload's string moves with the call (short strings move their bytes).
  std::optional<ArgumentMembers> members_;
  std::optional<tty::ChannelToken> channel_;
};

enum class Mode {
  // A detached task on the command pool; calls run concurrently and may answer in any order.
  task,
  // On the calling thread, answered before invoke returns (only quick local work).
  synchronous,
  // A task that runs after every earlier call of this mode naming the same `channelId` token:
  // terminal input must reach its terminal in the order it was typed. The token is read on the
  // calling thread, in arrival order, so the call goes straight to its channel's lane; the
  // argument text is split there too unless the caller split it already (the desktop shell does,
  // off the main thread for a big text).
  channel_ordered,
};

using Handler = std::function<void(Call&)>;

struct Command {
  std::string name;
  Mode mode = Mode::task;
  Handler handler;
  // channel_ordered only: a call whose argument text is at most this long runs on the calling
  // thread, before invoke returns, when nothing of its channel is queued or running; otherwise it
  // takes its turn on the channel's lane. For a handler that only hands its bytes on and never
  // waits (a keystroke): it reaches its terminal without waking a pool thread first, and order is
  // kept since the channel is marked busy while it runs. Zero: always on the lane.
  std::size_t inline_limit = 0;
};

class SerialLanes;
class WorkerPool;

// How many threads the commands of one application may run on at once.
std::size_t command_threads();
// A process-wide pool of command_threads() threads (plugin/worker_pool.hpp), started as calls need
// them. The application runs its commands on a pool of its own, which ends with its run; network
// loops stay on the runtime.
WorkerPool& command_pool();

class Dispatcher {
 public:
  using Job = std::move_only_function<void()>;
  using Post = std::function<void(Job)>;

  // Runs tasks on command_pool().
  explicit Dispatcher(std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>());
  explicit Dispatcher(WorkerPool& pool, std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>());
  explicit Dispatcher(boost::asio::any_io_executor executor,
                      std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>());
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Adds a command. A name given twice, or a command added after the table was frozen, is a
  // programming error and aborts.
  void add(Command command);

  // Ends registration; the first invoke does it too.
  void freeze();

  // Starts the named command and returns true: a synchronous command has answered by then, a task
  // has been started. Returns false for a name that is not a command, leaving `call` untouched;
  // the caller rejects it with not_found_text(call.name). The name is compared byte for byte.
  bool invoke(Invocation& call);

  static std::string not_found_text(std::string_view name);

  // The registered names in table order, and the mode of one of them.
  std::vector<std::string_view> names() const;
  std::optional<Mode> mode_of(std::string_view name) const;

  StateRegistry& state() { return *state_; }

 private:
  struct Entry;
  const Entry* find(std::string_view name) const;

  Post post_;
  std::shared_ptr<StateRegistry> state_;
  std::shared_ptr<SerialLanes> lanes_;
  std::vector<Entry> table_;  // sorted by (length, bytes)
  std::atomic<bool> frozen_{false};
};

// Runs `call` through `handler` and makes sure it is answered: a thrown utils::Error rejects with
// its text, anything else with a fixed text naming the command (and is logged on `app`).
void run_guarded(const Handler& handler, Call& call);

}  // namespace plugin
