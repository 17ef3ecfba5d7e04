#pragma once
// One call from a page to the shell, from the message to its reply.
//
// The page posts {cmd, args} with `args` the JSON text of one object; the reply is
//   {"ok": true, "value": <JSON>}   or   {"ok": false, "error": <JSON, usually a text>}
// Every message gets exactly one reply. The caller is the window the message came from, never a
// value in the message. Order of the checks: our page, a well-formed message, then for a
// "plugin:" key the window's grant and our implementation, else the application's commands.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plugin/dispatcher.hpp"
#include "shell/allowlist.hpp"
#include "shell/builtins.hpp"

namespace shell {

using Json = nlohmann::ordered_json;

struct IpcReply {
  bool ok = false;
  Json value;  // the value, or the error

  static IpcReply success(Json value) { return {true, std::move(value)}; }
  static IpcReply failure(Json error) { return {false, std::move(error)}; }
  // The JSON text the page receives.
  std::string text() const;
};

struct IpcRequest {
  std::string cmd;
  std::string args;    // JSON text
  std::string caller;  // label of the calling window
  bool from_our_page = false;
};

// What the bridge posts for one call, as a single JSON text: [top, page, call]. `top` and `page`
// are the bridge's own, written before a single character of the page's, so no call text can
// change them; `call` is the page's `norvik:call` text unchanged, {id, message: {cmd, args}}.
// One string crosses into the shell where a nested object had WebKit build a value tree per call
// in the page and another here.
struct BridgePost {
  bool top = false;
  std::string page;
  std::size_t call_begin = 0;  // the call's text within the post
  std::size_t call_end = 0;
};

// The bridge's part of a post and where the page's part lies; none when the text does not open
// as the bridge writes it, or does not end with the array's close.
std::optional<BridgePost> read_bridge_post(std::string_view text);

// A call's text that was posted from our page, still to be read.
struct IpcPost {
  std::string call;    // {id, message: {cmd, args}} as the page wrote it
  std::string caller;  // label of the calling window
  bool from_our_page = false;
};

// The message of a call's text: its `message` member, an object whose `cmd` and `args` are texts
// (a repeated member counts with its last value, as the page's own parse would read it). Other
// members are the page's; none when the text is not exactly one such JSON value.
std::optional<IpcRequest> read_call(std::string_view call);

inline constexpr std::string_view kNotFromBridgeReason = "the message did not come through the bridge";
inline constexpr std::string_view kNotACallReason = "expected {cmd, args} with two texts";

inline constexpr std::string_view kRefusedPageText = "refused: the calling page is not the application's";
inline constexpr std::string_view kRefusedFrameText = "refused: the call came from a frame inside the page";
std::string invalid_message_text(std::string_view reason);

// Shape check of `args`: a JSON object, nothing more (its values are the command's to read). The
// router checks with the strict split it hands to the command and asks this only of a text the
// split refuses.
bool is_json_object_text(std::string_view text);

class Router {
 public:
  using ReplyFn = std::move_only_function<void(IpcReply)>;
  using Post = std::function<void(std::function<void()>)>;

  // `off_main` runs work on the runtime, `to_main` on the main thread. Arguments larger than
  // `inline_check_limit` are checked on the runtime, so a big paste never parses on the main
  // thread.
  Router(const Allowlist& allowlist, std::shared_ptr<const Builtins> builtins, std::shared_ptr<plugin::Dispatcher> dispatcher,
         Post off_main, Post to_main, std::size_t inline_check_limit = 64 * 1024);

  // Main thread. `reply` may run on any thread, at most once. The calls of one caller are routed
  // in the order they were handed in, whatever their size: a call behind one still being read on
  // the runtime waits for it (a keystroke typed after a paste must not reach the shell first).
  void handle(IpcRequest request, ReplyFn reply);
  // The same for a call still in its text; a large one is read on the runtime, like large
  // arguments.
  void handle(IpcPost post, ReplyFn reply);

  static constexpr std::string_view kInitKey = "plugin:app|init";

 private:
  // One call's place in its caller's line: empty until the call is ready to be routed (or
  // answered, when it turned out to be no call).
  struct Turn {
    std::move_only_function<void()> run;
  };

  // A call too large for the main thread: `read` gives its request on the runtime (none when the
  // text is no call), its arguments are checked there, and the route runs back on the main thread
  // in the call's turn.
  void check_off_main(const std::string& caller, std::function<std::optional<IpcRequest>()> read, ReplyFn reply);
  // Runs the ready calls at the head of the caller's line, in order.
  void drain(const std::string& caller);
  void route(IpcRequest request, plugin::ArgumentMembers members, ReplyFn reply);

  const Allowlist& allowlist_;
  std::shared_ptr<const Builtins> builtins_;
  std::shared_ptr<plugin::Dispatcher> dispatcher_;
  Post off_main_;
  Post to_main_;
  std::size_t inline_check_limit_;
  // Main thread only. A caller has a line while one of its calls is being read off the main
  // thread; the line goes when its last call has run.
  std::unordered_map<std::string, std::deque<std::shared_ptr<Turn>>> lines_;
};

}  // namespace shell
