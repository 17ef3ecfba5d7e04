#include "plugin/dispatcher.hpp"

#include "plugin/worker_pool.hpp"

#include "tty/shell_manager/token.hpp"
#include "utils/error.hpp"
#include "utils/json/reader.hpp"
#include "utils/json/text_source.hpp"
#include "utils/log.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace plugin {
namespace {

// Argument texts never carry a line and column: the page built the object, the user never saw it.
constexpr utils::json::ReadOptions kArgumentReading{.long_array = utils::json::LongArray::invalid_length,
                                                    .with_positions = false};

constexpr std::string_view kRawBytesReason = "the call carried raw bytes, not a JSON object";
constexpr std::string_view kNotJsonReason = "the call's arguments are not valid JSON: ";
constexpr std::string_view kNotObjectReason = "the call's arguments are not a JSON object";

std::expected<Json, std::string> parse_arguments(const Payload& payload) {
  if (std::holds_alternative<RawBytes>(payload)) return std::unexpected(std::string(kRawBytesReason));
  utils::json::TextSource source(std::get<JsonText>(payload).text);
  utils::json::Reader reader(source, kArgumentReading);
  Json tree;
  auto first = reader.next();
  if (reader.ok() && reader.read_tree(first, tree) && reader.expect_end()) return tree;
  return std::unexpected(std::string(kNotJsonReason) + reader.error());
}

// Checks the whole text once and notes where each top-level member's value lies, so that every
// argument is later read from its own text by the strict reader. Every occurrence of a key is
// kept: a repeat is refused when that argument is read, in parameter order like any other failure.
ArgumentMembers split_text(std::string_view text) {
  utils::json::TextSource source(text);
  utils::json::Reader reader(source, kArgumentReading);
  auto not_json = [&reader] { return std::unexpected(std::string(kNotJsonReason) + reader.error()); };

  auto first = reader.next();
  if (!reader.ok()) return not_json();
  if (first.kind != utils::json::EventKind::begin_object) {
    if (!reader.skip(first) || !reader.expect_end()) return not_json();
    return std::unexpected(std::string(kNotObjectReason));
  }
  std::vector<ArgumentMember> members;
  for (;;) {
    auto key = reader.next();
    if (!reader.ok()) return not_json();
    if (key.kind == utils::json::EventKind::end_object) break;
    std::string name(key.text);  // the view dies with the next event
    std::size_t start = source.offset();
    auto value = reader.next();
    if (!reader.ok() || !reader.skip(value)) return not_json();
    const std::size_t end = source.offset();
    // Between a key and its value lie only blanks and the colon.
    while (start < end && std::string_view(" \t\r\n:").find(text[start]) != std::string_view::npos) ++start;
    members.push_back({std::move(name), start, end - start});
  }
  if (!reader.expect_end()) return not_json();
  return members;
}

ArgumentMembers split_members(const Payload& payload) {
  if (std::holds_alternative<RawBytes>(payload)) return std::unexpected(std::string(kRawBytesReason));
  return split_text(std::get<JsonText>(payload).text);
}

// Length first, then bytes: most names differ in length, so a lookup compares few bytes.
bool name_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

[[noreturn]] void registration_error(const std::string& text) {
  std::fputs(("command table: " + text + "\n").c_str(), stderr);
  std::abort();
}

// The channel an ordered call belongs to, or none when its arguments name no readable token (the
// handler then rejects the call, and order does not matter). The token is kept on the call, so
// the handler does not read it again.
std::optional<std::string> channel_key(Call& call) {
  auto member = call.member("channelId");
  if (!member || *member == nullptr) return std::nullopt;
  utils::json::TextSource value(call.text_of(**member));
  auto event = value.next();
  if (event.kind != utils::json::EventKind::string) return std::nullopt;
  auto token = tty::ChannelToken::parse(event.text);
  if (!token) return std::nullopt;
  call.set_channel(*token);
  return token->to_string();
}

std::size_t payload_size(const Payload& payload) {
  if (const auto* text = std::get_if<JsonText>(&payload)) return text->text.size();
  return std::get<RawBytes>(payload).bytes.size();
}

}  // namespace

ArgumentMembers split_arguments(std::string_view text) { return split_text(text); }

// Jobs that share a key run one after another, in the order they were posted; different keys run
// concurrently on the executor. A lane exists only while it has work, so keys never pile up.
class SerialLanes : public std::enable_shared_from_this<SerialLanes> {
 public:
  using Job = std::move_only_function<void()>;

  explicit SerialLanes(Dispatcher::Post post) : post_(std::move(post)) {}

  void post(std::string key, Job job) {
    std::lock_guard lock(mutex_);
    auto [lane, created] = lanes_.try_emplace(key);
    lane->second.push_back(std::move(job));
    if (created) schedule(std::move(key));
  }

  // Runs `job` here and now when the key has no lane (nothing queued or running), holding a lane
  // for it meanwhile so that jobs posted in the meantime wait for it; otherwise posts it.
  void run_here_or_post(std::string key, Job job) {
    {
      std::lock_guard lock(mutex_);
      auto [lane, created] = lanes_.try_emplace(key);
      lane->second.push_back(created ? Job() : std::move(job));
      if (!created) return;
    }
    run_guarded_job(job);
    finish_turn(std::move(key));
  }

 private:
  // One job per turn, then back to the pool's queue: a busy lane never starves other work.
  void schedule(std::string key) {
    post_([self = shared_from_this(), key = std::move(key)]() mutable { self->run_next(std::move(key)); });
  }

  static void run_guarded_job(Job& job) {
    try {
      job();
    } catch (...) {
      // Jobs answer their own calls; a throw here must not stall the jobs queued behind it.
      utils::log::error("app", "an ordered command job failed unexpectedly");
    }
  }

  void run_next(std::string key) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      job = std::move(lanes_.at(key).front());
    }
    run_guarded_job(job);
    finish_turn(std::move(key));
  }

  // The front job of the lane is done: the next one is scheduled, or the lane goes.
  void finish_turn(std::string key) {
    std::lock_guard lock(mutex_);
    auto lane = lanes_.find(key);
    lane->second.pop_front();
    if (lane->second.empty()) {
      lanes_.erase(lane);
    } else {
      schedule(std::move(key));
    }
  }

  Dispatcher::Post post_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Job>> lanes_;
};

// ---- Responder ----

Responder::Responder(std::string command, Reply reply) : command_(std::move(command)), reply_(std::move(reply)) {}

Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), reply_(std::exchange(other.reply_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    Responder previous(std::move(*this));  // an unanswered call being replaced still gets its answer
    command_ = std::move(other.command_);
    reply_ = std::exchange(other.reply_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (!reply_) return;
  try {
    answer(Outcome::rejected, Json(fmt::format("command `{}` ended without an answer", command_)));
  } catch (...) {
    // Destructors must not throw; the reply channel is gone.
  }
}

void Responder::resolve(Json value) { answer(Outcome::resolved, std::move(value)); }

void Responder::reject(Json value) { answer(Outcome::rejected, std::move(value)); }

void Responder::answer(Outcome outcome, Json value) {
  if (!reply_) return;
  auto reply = std::exchange(reply_, nullptr);
  reply(outcome, std::move(value));
}

// ---- Call ----

Call::Call(std::shared_ptr<const std::string> command, Payload payload, Responder responder,
           std::shared_ptr<const StateRegistry> state, std::optional<ArgumentMembers> members)
    : command_(std::move(command)),
      payload_(std::move(payload)),
      responder_(std::move(responder)),
      state_(std::move(state)),
      members_(std::move(members)) {}

const std::expected<Json, std::string>& Call::arguments() {
  if (!arguments_) arguments_ = parse_arguments(payload_);
  return *arguments_;
}

const ArgumentMembers& Call::members() {
  if (!members_) members_ = split_members(payload_);
  return *members_;
}

std::expected<const ArgumentMember*, std::string> Call::member(std::string_view key) {
  const auto& all = members();
  if (!all) return std::unexpected(all.error());
  const ArgumentMember* found = nullptr;
  for (const auto& member : *all) {
    if (member.key != key) continue;
    if (found != nullptr) return std::unexpected(fmt::format("duplicate field `{}`", key));
    found = &member;
  }
  return found;
}

std::string_view Call::text_of(const ArgumentMember& member) const {
  // Members exist only for a JSON text payload.
  return std::string_view(std::get<JsonText>(payload_).text).substr(member.offset, member.size);
}

// ---- running a handler ----

void run_guarded(const Handler& handler, Call& call) {
  auto internal_failure = [&call](std::string_view what) {
    auto text = fmt::format("command `{}` failed with an internal error", call.command());
    utils::log::error("app", "{}: {}", text, what);
    call.responder().reject(text);
  };
  try {
    handler(call);
  } catch (const utils::Error& error) {
    call.responder().reject(error.message);
  } catch (const std::exception& error) {
    internal_failure(error.what());
  } catch (...) {
    internal_failure("unknown exception");
  }
}

// ---- Dispatcher ----

struct Dispatcher::Entry {
  std::string_view name;  // into command->name
  std::shared_ptr<const Command> command;
};

std::size_t command_threads() {
  // At least four threads, like the runtime: handlers may block on the database or an SSH actor's
  // future, and a 2-core machine must still run the UI's concurrent polls.
  return std::max(4u, std::thread::hardware_concurrency());
}

WorkerPool& command_pool() {
  static WorkerPool instance(command_threads());
  return instance;
}

Dispatcher::Dispatcher(std::shared_ptr<StateRegistry> state) : Dispatcher(command_pool(), std::move(state)) {}

Dispatcher::Dispatcher(WorkerPool& pool, std::shared_ptr<StateRegistry> state)
    : post_([&pool](Job job) { pool.post(std::move(job)); }),
      state_(std::move(state)),
      lanes_(std::make_shared<SerialLanes>(post_)) {}

Dispatcher::Dispatcher(boost::asio::any_io_executor executor, std::shared_ptr<StateRegistry> state)
    : post_([executor = std::move(executor)](Job job) { boost::asio::post(executor, std::move(job)); }),
      state_(std::move(state)),
      lanes_(std::make_shared<SerialLanes>(post_)) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::add(Command command) {
  if (frozen_.load()) registration_error(fmt::format("`{}` added after the table was frozen", command.name));
  if (!command.handler) registration_error(fmt::format("`{}` has no handler", command.name));
  auto shared = std::make_shared<const Command>(std::move(command));
  auto at = std::lower_bound(table_.begin(), table_.end(), shared->name,
                             [](const Entry& entry, std::string_view name) { return name_less(entry.name, name); });
  if (at != table_.end() && at->name == shared->name) {
    registration_error(fmt::format("`{}` registered twice", shared->name));
  }
  table_.insert(at, Entry{shared->name, shared});
}

void Dispatcher::freeze() { frozen_.store(true); }

const Dispatcher::Entry* Dispatcher::find(std::string_view name) const {
  auto at = std::lower_bound(table_.begin(), table_.end(), name,
                             [](const Entry& entry, std::string_view key) { return name_less(entry.name, key); });
  if (at == table_.end() || at->name != name) return nullptr;
  return &*at;
}

bool Dispatcher::invoke(Invocation& call) {
  freeze();
  const Entry* entry = find(call.name);
  if (entry == nullptr) return false;

  std::shared_ptr<const Command> command = entry->command;
  Call running(std::shared_ptr<const std::string>(command, &command->name), std::move(call.payload),
               std::move(call.responder), state_, std::move(call.members));

  switch (command->mode) {
    case Mode::synchronous:
      run_guarded(command->handler, running);
      break;
    case Mode::task:
      post_([command, running = std::move(running)]() mutable { run_guarded(command->handler, running); });
      break;
    case Mode::channel_ordered: {
      // Read here, in arrival order, so the call needs one hand-over only: to its channel's lane.
      auto key = channel_key(running);
      const bool here = key && command->inline_limit > 0 && payload_size(running.payload()) <= command->inline_limit;
      auto job = [command, running = std::move(running)]() mutable { run_guarded(command->handler, running); };
      if (here) {
        lanes_->run_here_or_post(std::move(*key), std::move(job));
      } else if (key) {
        lanes_->post(std::move(*key), std::move(job));
      } else {
        post_(std::move(job));
      }
      break;
    }
  }
  return true;
}

std::string Dispatcher::not_found_text(std::string_view name) { return fmt::format("command `{}` not found", name); }

std::vector<std::string_view> Dispatcher::names() const {
  std::vector<std::string_view> out;
  out.reserve(table_.size());
  for (const auto& entry : table_) out.push_back(entry.name);
  return out;
}

std::optional<Mode> Dispatcher::mode_of(std::string_view name) const {
  const Entry* entry = find(name);
  if (entry == nullptr) return std::nullopt;
  return entry->command->mode;
}

}  // namespace plugin
