#include "plugin/args.hpp"

#include <fmt/format.h>

namespace plugin {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string state_not_managed_text(std::string_view parameter, std::string_view command) {
  return fmt::format("state `{}` of command `{}` is not managed", parameter, command);
}

namespace arg {

bool TokenCodec::read(utils::json::Reader& reader, const utils::json::Event& first, tty::ChannelToken& out) {
  if (first.kind != utils::json::EventKind::string) return reader.fail_type(first, "a string");
  auto token = tty::ChannelToken::parse(first.text);
  if (!token) return reader.fail(std::move(token.error().message));
  out = *token;
  return true;
}

void TokenCodec::write(utils::json::Writer& writer, const tty::ChannelToken& value) { writer.string(value.to_string()); }

namespace detail {

std::expected<const ArgumentMember*, std::string> lookup(Call& call, std::string_view key) { return call.member(key); }

}  // namespace detail
}  // namespace arg
}  // namespace plugin
