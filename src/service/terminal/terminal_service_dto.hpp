#pragma once
// The open requests of the Telnet and local terminals. Each field is read under either of its two
// keys (the UI's camelCase or the snake-case name); a field given under both is a duplicate, and
// messages name the snake-case field ("missing field `tty_size`"). Other keys are skipped. Both
// records are also read as arrays of all fields in order.
#include <optional>
#include <string>

#include "module/dto/ssh_param.hpp"
#include "module/dto/ssh_param_json.hpp"
#include "utils/json/json.hpp"

namespace service {

// `initConnectDto` of local_terminal_open.
struct InitConnectDto {
  std::string channel_id;  // read, not used: the command's own channelId names the tab
  std::string session_id;  // a saved local-shell session, or a built-in shell's id
  module::TtySize tty_size;
};

// `initConnectDto` of telnet_terminal_open.
struct InitTelnetConnectDto {
  std::string channel_id;  // read, not used
  module::TtySize tty_size;
  std::string session_id;
  std::optional<module::InitSshConnectDto> init_ssh_connect_dto;  // read (so checked), not used
  module::RequestProxyType proxy_type;
};

// `initConnectDto` of docker_terminal_open; both spellings of each id are accepted. `ttySize`
// is skipped and `command` is read but not used: the container shell always runs bash.
struct InitDockerShellConnectDto {
  std::string command;
  std::string connection_key;
  std::string container_id;
};

namespace json_forms {

namespace uj = utils::json;

struct InitDockerShellConnectDtoCodec {
  using value_type = InitDockerShellConnectDto;
  static bool read(uj::Reader& reader, const uj::Event& first, InitDockerShellConnectDto& out);
  static void write(uj::Writer& writer, const InitDockerShellConnectDto& value);
  static void debug(uj::DebugWriter& out, const InitDockerShellConnectDto& value);
};

struct InitConnectDtoCodec {
  using value_type = InitConnectDto;
  static bool read(uj::Reader& reader, const uj::Event& first, InitConnectDto& out);
  static void write(uj::Writer& writer, const InitConnectDto& value);
  static void debug(uj::DebugWriter& out, const InitConnectDto& value);
};

struct InitTelnetConnectDtoCodec {
  using value_type = InitTelnetConnectDto;
  static bool read(uj::Reader& reader, const uj::Event& first, InitTelnetConnectDto& out);
  static void write(uj::Writer& writer, const InitTelnetConnectDto& value);
  static void debug(uj::DebugWriter& out, const InitTelnetConnectDto& value);
};

}  // namespace json_forms
}  // namespace service

namespace utils::json {
template <>
struct Codec<service::InitConnectDto> : service::json_forms::InitConnectDtoCodec {};
template <>
struct Codec<service::InitTelnetConnectDto> : service::json_forms::InitTelnetConnectDtoCodec {};
template <>
struct Codec<service::InitDockerShellConnectDto> : service::json_forms::InitDockerShellConnectDtoCodec {};
}  // namespace utils::json
