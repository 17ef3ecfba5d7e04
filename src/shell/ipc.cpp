#include "shell/ipc.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <vector>

#include "utils/json/reader.hpp"
#include "utils/json/text_source.hpp"
#include "utils/json/writer.hpp"

namespace shell {

std::string IpcReply::text() const {
  std::string out;
  utils::json::TextWriter writer(out);
  writer.begin_object();
  writer.key("ok");
  writer.boolean(ok);
  writer.key(ok ? "value" : "error");
  writer.value(value);
  writer.end_object();
  return out;
}

std::string invalid_message_text(std::string_view reason) { return fmt::format("invalid IPC message: {}", reason); }

bool is_json_object_text(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return false;
  return nlohmann::json::accept(text.begin(), text.end());
}

std::optional<BridgePost> read_bridge_post(std::string_view text) {
  using utils::json::EventKind;
  utils::json::TextSource source(text);
  if (source.next().kind != EventKind::begin_array) return std::nullopt;
  auto top = source.next();
  if (top.kind != EventKind::boolean) return std::nullopt;
  auto page = source.next();
  if (page.kind != EventKind::string) return std::nullopt;
  BridgePost post{top.boolean, std::string(page.text), source.offset() + 1, text.size() - 1};
  // The bridge writes the comma and the close itself; what lies between is the page's, and
  // read_call checks that it is exactly one value.
  if (post.call_begin > post.call_end || text[post.call_begin - 1] != ',' || text.back() != ']') return std::nullopt;
  return post;
}

std::optional<IpcRequest> read_call(std::string_view call) {
  using utils::json::Event;
  using utils::json::EventKind;
  utils::json::TextSource source(call);
  utils::json::Reader reader(source);
  if (reader.next().kind != EventKind::begin_object) return std::nullopt;
  IpcRequest request;
  bool message = false, cmd = false, args = false;
  // Reads one text member of the message; a later repeat replaces it, whatever it holds.
  auto text = [&reader](const Event& value, std::string& out, bool& valid) {
    valid = value.kind == EventKind::string;
    if (valid) out.assign(value.text);
    return reader.skip(value);
  };
  for (;;) {
    Event key = reader.next();
    if (key.kind == EventKind::end_object) break;
    if (key.kind != EventKind::key) return std::nullopt;
    const bool is_message = key.text == "message";
    Event value = reader.next();
    if (!reader.ok()) return std::nullopt;
    if (!is_message) {
      if (!reader.skip(value)) return std::nullopt;
      continue;
    }
    message = value.kind == EventKind::begin_object;
    cmd = args = false;
    if (!message) {
      if (!reader.skip(value)) return std::nullopt;
      continue;
    }
    for (;;) {
      Event inner = reader.next();
      if (inner.kind == EventKind::end_object) break;
      if (inner.kind != EventKind::key) return std::nullopt;
      const bool is_cmd = inner.text == "cmd", is_args = !is_cmd && inner.text == "args";
      Event member = reader.next();
      if (!reader.ok()) return std::nullopt;
      bool read = is_cmd ? text(member, request.cmd, cmd) : is_args ? text(member, request.args, args) : reader.skip(member);
      if (!read) return std::nullopt;
    }
  }
  if (!reader.expect_end() || !message || !cmd || !args) return std::nullopt;
  return request;
}

Router::Router(const Allowlist& allowlist, std::shared_ptr<const Builtins> builtins, std::shared_ptr<plugin::Dispatcher> dispatcher,
               Post off_main, Post to_main, std::size_t inline_check_limit)
    : allowlist_(allowlist),
      builtins_(std::move(builtins)),
      dispatcher_(std::move(dispatcher)),
      off_main_(std::move(off_main)),
      to_main_(std::move(to_main)),
      inline_check_limit_(inline_check_limit) {}

namespace {

constexpr std::string_view kArgsNotAnObjectReason = "`args` is not the JSON text of an object";

// The shape check of `args`, made once: the strict split of the object, which the command's
// arguments are then read from. The strict reader refuses a little more than JSON itself (its
// depth limit, say); such a text still reaches its command, which reports the split's reason when
// it reads an argument. None when `args` is no JSON object at all.
std::optional<plugin::ArgumentMembers> checked_arguments(std::string_view args) {
  auto members = plugin::split_arguments(args);
  if (members || is_json_object_text(args)) return members;
  return std::nullopt;
}

}  // namespace

void Router::handle(IpcRequest request, ReplyFn reply) {
  if (!request.from_our_page) return reply(IpcReply::failure(std::string(kRefusedPageText)));
  if (request.args.size() > inline_check_limit_) {
    const std::string caller = request.caller;
    return check_off_main(
        caller, [request = std::move(request)]() mutable -> std::optional<IpcRequest> { return std::move(request); },
        std::move(reply));
  }
  auto members = checked_arguments(request.args);
  if (!members) return reply(IpcReply::failure(invalid_message_text(kArgsNotAnObjectReason)));
  if (!lines_.empty()) {
    if (auto line = lines_.find(request.caller); line != lines_.end()) {
      // behind a call still being read: it waits there, ready, for its turn
      auto turn = std::make_shared<Turn>();
      turn->run = [this, request = std::move(request), members = std::move(*members), reply = std::move(reply)]() mutable {
        route(std::move(request), std::move(members), std::move(reply));
      };
      line->second.push_back(std::move(turn));
      return;
    }
  }
  route(std::move(request), std::move(*members), std::move(reply));
}

void Router::handle(IpcPost post, ReplyFn reply) {
  if (!post.from_our_page) return reply(IpcReply::failure(std::string(kRefusedPageText)));
  auto read = [](IpcPost& post) -> std::optional<IpcRequest> {
    auto request = read_call(post.call);
    if (request) {
      request->caller = std::move(post.caller);
      request->from_our_page = true;
    }
    return request;
  };
  if (post.call.size() > inline_check_limit_) {
    const std::string caller = post.caller;
    return check_off_main(caller, [post = std::move(post), read]() mutable { return read(post); }, std::move(reply));
  }
  auto request = read(post);
  if (!request) return reply(IpcReply::failure(invalid_message_text(kNotACallReason)));
  handle(std::move(*request), std::move(reply));
}

void Router::check_off_main(const std::string& caller, std::function<std::optional<IpcRequest>()> read, ReplyFn reply) {
  // std::function needs copyable captures; the call and its reply travel in one shared box.
  struct Box {
    std::function<std::optional<IpcRequest>()> read;
    ReplyFn reply;
    std::optional<IpcRequest> request;
    plugin::ArgumentMembers members;
    std::string_view refusal;  // why the text is no call, when it is not
  };
  auto box = std::make_shared<Box>(Box{std::move(read), std::move(reply), {}, {}, {}});
  // The call takes its place in line now, so what the page sends after it waits for it.
  auto turn = std::make_shared<Turn>();
  lines_[caller].push_back(turn);
  // The read touches nothing of the router's but its copy of the hand-over: at quit the router may
  // be gone before a read ends, and what it posts to a shell that has gone is dropped unrun.
  off_main_([this, box, turn, caller, to_main = to_main_] {
    box->request = box->read();
    if (!box->request) {
      box->refusal = kNotACallReason;
    } else if (auto members = checked_arguments(box->request->args)) {
      box->members = std::move(*members);
    } else {
      box->refusal = kArgsNotAnObjectReason;
    }
    // Back on the main thread even for a text that is no call: it gives up its place there.
    to_main([this, box, turn, caller] {
      turn->run = [this, box] {
        if (!box->refusal.empty()) return box->reply(IpcReply::failure(invalid_message_text(box->refusal)));
        route(std::move(*box->request), std::move(box->members), std::move(box->reply));
      };
      drain(caller);
    });
  });
}

void Router::drain(const std::string& caller) {
  auto line = lines_.find(caller);
  if (line == lines_.end()) return;
  // The ready calls are taken out first and the line goes when none is left, so running them
  // touches the router no more (a route answers through its responder, never with a call).
  std::vector<std::shared_ptr<Turn>> ready;
  auto& turns = line->second;
  while (!turns.empty() && turns.front()->run) {
    ready.push_back(std::move(turns.front()));
    turns.pop_front();
  }
  if (turns.empty()) lines_.erase(line);
  for (auto& turn : ready) turn->run();
}

void Router::route(IpcRequest request, plugin::ArgumentMembers members, ReplyFn reply) {
  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  plugin::Responder responder(request.cmd, [shared_reply](plugin::Responder::Outcome outcome, Json value) {
    (*shared_reply)(outcome == plugin::Responder::Outcome::resolved ? IpcReply::success(std::move(value))
                                                                    : IpcReply::failure(std::move(value)));
  });

  if (request.cmd.starts_with("plugin:")) {
    // The start-up handshake only describes the caller to itself, so every view of ours may ask.
    if (request.cmd != kInitKey) {
      if (auto refused = allowlist_.check(request.cmd, request.caller)) return responder.reject(*refused);
    }
    const BuiltinHandler* handler = builtins_->find(request.cmd);
    if (handler == nullptr) return responder.reject(plugin::Dispatcher::not_found_text(request.cmd));
    BuiltinCall call{request.cmd, request.caller,
                     Json::parse(request.args, nullptr, /*allow_exceptions=*/false), std::move(responder)};
    if (!call.arguments.is_object()) call.arguments = Json::object();
    return run_builtin(*handler, call);
  }

  plugin::Invocation invocation{request.cmd, plugin::JsonText{std::move(request.args)}, std::move(responder),
                                std::move(members)};
  if (!dispatcher_->invoke(invocation)) {
    invocation.responder.reject(plugin::Dispatcher::not_found_text(invocation.name));
  }
}

}  // namespace shell
