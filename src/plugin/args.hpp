#pragma once
// Typed commands: a command declares its parameters once, in order, and its handler receives the
// values already read. A plugin registers a command in one statement:
//
//   using namespace plugin::arg;
//   d.add(plugin::task("utils_open_dir", params(text("path")),
//                      [svc](const std::string& path) { return svc->open_dir(path); }));
//   d.add(plugin::task("terminal_close", params(state<tty::ShellManager>("manager"), token("channelId")),
//                      [](tty::ShellManager& manager, tty::ChannelToken id) { ... }));
//   d.add(plugin::task("system_get_platform", [svc] { return svc->platform(); }));
//
// Parameters are read in declaration order and the first failure rejects the call with
//   "invalid args `KEY` for command `NAME`: REASON"
// where REASON is "command NAME missing required key KEY", the JSON reader's complaint ("invalid
// value: integer `70000`, expected u16", "duplicate field `rows`"), or that the call carried raw
// bytes; the handler is then not run. Each argument is read from its own text by the strict
// reader, so a key given twice is refused at any depth: "duplicate field `KEY`" for a parameter's
// own key. Keys no parameter names are ignored; a command without arguments ignores its payload.
//
// A handler returns its answer: a utils::Result<T> (an error rejects with its text unchanged), a
// plain value, or nothing (null). A handler whose first parameter is a Responder answers by itself,
// e.g. from a completion handler. Values become JSON through their utils::json kind, else through
// nlohmann's conversions.
#include "plugin/dispatcher.hpp"
#include "tty/shell_manager/token.hpp"
#include "utils/error.hpp"
#include "utils/json/json.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace plugin {

// The texts of an argument that could not be read.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view parameter, std::string_view command);

namespace arg {

// The channel-token kind: a JSON string holding a token in one of its text forms.
struct TokenCodec {
  using value_type = tty::ChannelToken;
  static bool read(utils::json::Reader& reader, const utils::json::Event& first, tty::ChannelToken& out);
  static void write(utils::json::Writer& writer, const tty::ChannelToken& value);
};

namespace detail {
// The member under `key`, or nullptr when absent; fails when the call's arguments are no JSON
// object or hold `key` twice.
std::expected<const ArgumentMember*, std::string> lookup(Call& call, std::string_view key);

// One whole value read by kind C from an argument's own text: no positions in the messages, and
// a record array that is too long reports its length.
template <class T, class C>
std::expected<T, std::string> read_argument(std::string_view text) {
  return utils::json::from_text<T, C>(
      text, {.long_array = utils::json::LongArray::invalid_length, .with_positions = false});
}
}  // namespace detail

// An argument read from the call's JSON object by kind C. An absent key fails for a required kind;
// for an optional one (T a std::optional) absent and null are both "none". A JSON value (T = Json)
// takes anything present, null included.
template <class T, class C = utils::json::Codec<T>>
struct Value {
  using value_type = T;
  std::string_view key;

  std::expected<T, std::string> read(Call& call) const {
    auto found = detail::lookup(call, key);
    if (!found) return std::unexpected(invalid_args_text(key, call.command(), found.error()));
    if (*found == nullptr) {
      if constexpr (utils::json::is_optional_v<T>) {
        return T{};
      } else {
        return std::unexpected(invalid_args_text(key, call.command(), missing_key_reason(call.command(), key)));
      }
    }
    auto value = detail::read_argument<T, C>(call.text_of(**found));
    if (!value) return std::unexpected(invalid_args_text(key, call.command(), value.error()));
    return value;
  }
  static T&& pass(T& value) { return std::move(value); }
};

// Managed state of type T, looked up in the registry; `name` only appears in the failure text.
template <class T>
struct State {
  using value_type = std::shared_ptr<T>;
  std::string_view name;

  std::expected<std::shared_ptr<T>, std::string> read(Call& call) const {
    auto object = call.state().find<T>();
    if (!object) return std::unexpected(state_not_managed_text(name, call.command()));
    return object;
  }
  static T& pass(std::shared_ptr<T>& value) { return *value; }
};

// The kinds commands take.
inline Value<std::string> text(std::string_view key) { return {key}; }
inline Value<std::optional<std::string>> optional_text(std::string_view key) { return {key}; }
inline Value<bool> boolean(std::string_view key) { return {key}; }
inline Value<std::optional<bool>> optional_bool(std::string_view key) { return {key}; }
inline Value<std::uint16_t> u16(std::string_view key) { return {key}; }
inline Value<std::int8_t> i8(std::string_view key) { return {key}; }
inline Value<std::int16_t> i16(std::string_view key) { return {key}; }
inline Value<std::int32_t> i32(std::string_view key) { return {key}; }
inline Value<std::optional<std::int32_t>> optional_i32(std::string_view key) { return {key}; }
inline Value<std::optional<std::uint64_t>> optional_u64(std::string_view key) { return {key}; }
inline Value<std::vector<std::string>> texts(std::string_view key) { return {key}; }
inline Value<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) { return {key}; }
inline Value<std::vector<std::uint8_t>> bytes(std::string_view key) { return {key}; }
inline Value<Json> json(std::string_view key) { return {key}; }
// A channel token. An ordered call's `channelId` was read by the dispatcher to find its lane, and
// is taken from there instead of being read a second time.
struct Token : Value<tty::ChannelToken, TokenCodec> {
  std::expected<tty::ChannelToken, std::string> read(Call& call) const {
    if (key == "channelId" && call.channel()) return *call.channel();
    return Value::read(call);
  }
};
inline Token token(std::string_view key) { return {{key}}; }
inline Value<std::optional<tty::ChannelToken>, utils::json::OptionalOf<TokenCodec>> optional_token(std::string_view key) {
  return {key};
}
// A record (or list of records) through its declaration; fields it does not declare are ignored.
template <utils::json::Record T>
Value<T> record(std::string_view key) {
  return {key};
}
template <utils::json::Record T>
Value<std::vector<T>> records(std::string_view key) {
  return {key};
}
// Any other kind, e.g. a type with a custom codec: custom<module::ProxyType, ProxyConnectForm>("proxyType").
template <class T, class C = utils::json::Codec<T>>
Value<T, C> custom(std::string_view key) {
  return {key};
}

template <class T>
State<T> state(std::string_view name) {
  return {name};
}

}  // namespace arg

template <class... P>
std::tuple<P...> params(P... declarations) {
  return {declarations...};
}

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class E>
std::string error_text(const E& error) {
  if constexpr (std::is_same_v<E, utils::Error>) {
    return error.message;
  } else {
    return std::string(error);
  }
}

template <class T>
concept HasJsonKind = requires { sizeof(utils::json::Codec<T>); } && utils::json::CodecFor<utils::json::Codec<T>, T>;

template <class T>
Json to_answer(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (HasJsonKind<T>) {
    return utils::json::to_value(value);
  } else {
    return Json(value);
  }
}

template <class R>
void answer_with(Responder& responder, R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>::value) {
    if (!result) return responder.reject(error_text(result.error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      responder.resolve(Json());
    } else {
      responder.resolve(to_answer(*result));
    }
  } else {
    responder.resolve(to_answer(result));
  }
}

template <class F, class... P>
Handler typed_handler(std::tuple<P...> declared, F handler) {
  return [declared = std::move(declared), handler = std::move(handler)](Call& call) {
    std::tuple<std::optional<typename P::value_type>...> values;
    std::string failure;
    auto read_one = [&](const auto& declaration, auto& slot) {
      auto got = declaration.read(call);
      if (!got) {
        failure = std::move(got.error());
        return false;
      }
      slot.emplace(std::move(*got));
      return true;
    };
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (read_one(std::get<I>(declared), std::get<I>(values)) && ...);
    }(std::index_sequence_for<P...>{});
    if (!ok) return call.responder().reject(failure);

    [&]<std::size_t... I>(std::index_sequence<I...>) {
      if constexpr (std::is_invocable_v<const F&, Responder, decltype(P::pass(*std::get<I>(values)))...>) {
        handler(std::move(call.responder()), P::pass(*std::get<I>(values))...);
      } else {
        using R = std::invoke_result_t<const F&, decltype(P::pass(*std::get<I>(values)))...>;
        if constexpr (std::is_void_v<R>) {
          handler(P::pass(*std::get<I>(values))...);
          call.responder().resolve(Json());
        } else {
          answer_with(call.responder(), handler(P::pass(*std::get<I>(values))...));
        }
      }
    }(std::index_sequence_for<P...>{});
  };
}

}  // namespace detail

// A command run as a detached task on the command pool.
template <class F, class... P>
Command task(std::string name, std::tuple<P...> declared, F handler) {
  return {std::move(name), Mode::task, detail::typed_handler(std::move(declared), std::move(handler))};
}
template <class F>
Command task(std::string name, F handler) {
  return task(std::move(name), std::tuple<>{}, std::move(handler));
}

// A command answered on the calling thread before invoke returns.
template <class F, class... P>
Command synchronous(std::string name, std::tuple<P...> declared, F handler) {
  return {std::move(name), Mode::synchronous, detail::typed_handler(std::move(declared), std::move(handler))};
}

// A task kept in arrival order with the other ordered calls naming the same `channelId`.
// `inline_limit`: see Command::inline_limit.
template <class F, class... P>
Command channel_ordered(std::string name, std::tuple<P...> declared, F handler, std::size_t inline_limit = 0) {
  return {std::move(name), Mode::channel_ordered, detail::typed_handler(std::move(declared), std::move(handler)),
          inline_limit};
}

}  // namespace plugin
