// The dispatcher's argument reader on what the web page sends: a command name and its payload
// (JSON text, or raw bytes). Commands of every parameter kind the plugins use are registered; each
// call must be answered exactly once, with a value or with a text.
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/entities/session.hpp"
#include "fuzz/support/fuzz_input.hpp"
#include "module/dto/ssh_param_json.hpp"
#include "plugin/args.hpp"
#include "plugin/dispatcher.hpp"
#include "service/session/ssh_session_service_dto.hpp"

namespace {

using namespace plugin::arg;
using plugin::Json;

struct NeverManaged {};

boost::asio::io_context& context() {
  static boost::asio::io_context io;
  return io;
}

plugin::Dispatcher& dispatcher() {
  static plugin::Dispatcher* table = [] {
    static plugin::Dispatcher d(context().get_executor());
    d.add(plugin::synchronous("text_and_port", plugin::params(text("ip"), u16("port")),
                              [](const std::string&, std::uint16_t) {}));
    d.add(plugin::synchronous(
        "numbers", plugin::params(i8("a"), i16("b"), i32("c"), optional_i32("d"), optional_u64("e")),
        [](std::int8_t, std::int16_t, std::int32_t, std::optional<std::int32_t>, std::optional<std::uint64_t>) {}));
    d.add(plugin::synchronous("flags", plugin::params(boolean("x"), optional_bool("y")),
                              [](bool x, std::optional<bool>) { return x; }));
    d.add(plugin::synchronous(
        "lists", plugin::params(texts("paths"), optional_texts("more"), bytes("data")),
        [](const std::vector<std::string>& paths, const std::optional<std::vector<std::string>>&,
           const std::vector<std::uint8_t>&) { return paths.size(); }));
    d.add(plugin::synchronous("json_value", plugin::params(json("value")), [](const Json& value) { return value; }));
    d.add(plugin::synchronous("tokens", plugin::params(token("channelId"), optional_token("other")),
                              [](tty::ChannelToken id, std::optional<tty::ChannelToken>) { return id.to_string(); }));
    d.add(plugin::synchronous("test_connect", plugin::params(record<module::InitTestConnectSshConnectDto>("initDto")),
                              [](const module::InitTestConnectSshConnectDto& dto) { return dto.ip; }));
    d.add(plugin::synchronous("ssh_session_add", plugin::params(record<service::SshSessionDto>("sshSessionDto")),
                              [](const service::SshSessionDto& dto) -> utils::Result<std::string> {
                                if (dto.ip.empty()) return utils::fail("no address");
                                return dto.session_name;
                              }));
    d.add(plugin::synchronous("sessions", plugin::params(records<entity::entities::session::Model>("list")),
                              [](const std::vector<entity::entities::session::Model>& list) { return list.size(); }));
    d.add(plugin::synchronous("proxy", plugin::params(custom<module::RequestProxyType>("proxyType")),
                              [](const module::RequestProxyType& route) { return route.index(); }));
    d.add(plugin::synchronous("managed", plugin::params(state<NeverManaged>("never"), text("x")),
                              [](NeverManaged&, const std::string&) {}));
    d.add(plugin::synchronous("no_args", plugin::params(), [] { return 1; }));
    d.add(plugin::channel_ordered("ordered_write", plugin::params(token("channelId"), text("data")),
                                  [](tty::ChannelToken, const std::string& data) { return data.size(); }));
    d.freeze();
    return &d;
  }();
  return *table;
}

}  // namespace

int fuzz_one(std::span<const std::byte> data) {
  fuzz::InputCursor cursor(data);
  const bool raw = (cursor.byte() & 1) != 0;
  const std::string_view rest = cursor.rest();
  const std::size_t cut = rest.find('\n');
  const std::string name(rest.substr(0, cut));
  const std::string_view payload = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

  int answers = 0;
  plugin::Responder responder(name, [&](plugin::Responder::Outcome outcome, Json value) {
    ++answers;
    if (outcome == plugin::Responder::Outcome::rejected) fuzz::check(value.is_string(), "a refusal is a text");
  });
  plugin::Invocation call{name, plugin::JsonText{std::string(payload)}, std::move(responder)};
  if (raw) call.payload = plugin::RawBytes{std::vector<std::uint8_t>(payload.begin(), payload.end())};

  if (!dispatcher().invoke(call)) {
    call.responder.reject(plugin::Dispatcher::not_found_text(call.name));
  }
  context().run();
  context().restart();
  fuzz::check(answers == 1, "every call is answered exactly once");
  return 0;
}
