#pragma once
// JSON and debug forms of the connection records, and the two connect requests.
//
//   auto size = utils::json::from_value<module::TtySize>(arg);          // {"cols":80,…} or [80,24,0,0]
//   auto key = module::parse_private_key_json(plain_text);                // whole text, JSON only
//   std::string line = module::debug_string(param);                       // SshParam { … pwd: Some(***) … }
#include <optional>
#include <string>

#include "module/dto/proxy_type_json.hpp"
#include "module/dto/ssh_param.hpp"
#include "utils/json/json.hpp"

namespace module {

// The connect request of an SSH terminal or SFTP panel.
struct InitSshConnectDto {
  std::string channel_id;
  TtySize tty_size;
  std::string session_id;
  std::optional<std::string> username;
  std::optional<std::string> pwd;
  std::optional<std::string> private_key;  // encrypted, as stored
  std::optional<std::string> passphrase;
  std::optional<bool> x11;
  RequestProxyType proxy_type;
};

// The request of the session form's test button.
struct InitTestConnectSshConnectDto {
  RequestProxyType proxy_type;
  std::optional<std::string> private_key;  // encrypted, as the form keeps it
  std::string ip;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> pwd;
  // A second member under the key "privateKey": an object's "privateKey" always fills the one
  // above, so this is filled only by the array form. The test ignores it.
  std::optional<std::string> private_key_2;
  std::optional<std::uint32_t> inactivity_timeout;
  std::optional<std::uint16_t> keepalive_max;
  std::optional<std::uint32_t> keepalive_interval;
  std::int32_t auth_type = 0;
  std::optional<std::string> login_credentials_id;
  std::optional<std::string> passphrase;
  TtySize tty_size;
  std::optional<bool> x11;
};

// A PrivateKey from its whole JSON text: only white space may follow the object.
std::expected<PrivateKey, std::string> parse_private_key_json(std::string_view text);

std::string debug_string(const SshParam& param);

}  // namespace module

namespace module::json_forms {

namespace uj = utils::json;

struct AuthTypeDebugCodec {
  using value_type = AuthType;
  static bool read(uj::Reader& reader, const uj::Event& first, AuthType& out);
  static void write(uj::Writer& writer, const AuthType& value);
  static void debug(uj::DebugWriter& out, const AuthType& value);
};

template <class T>
struct BoxCodec {
  using value_type = Box<T>;
  static bool read(uj::Reader& reader, const uj::Event& first, Box<T>& out) {
    return uj::Codec<T>::read(reader, first, *out);
  }
  static void write(uj::Writer& writer, const Box<T>& value) { uj::Codec<T>::write(writer, *value); }
  static void debug(uj::DebugWriter& out, const Box<T>& value) { uj::debug_with<uj::Codec<T>>(out, *value); }
};

// The member that an object never fills (see InitTestConnectSshConnectDto::private_key_2): its key
// holds a NUL, which no member name the UI sends contains.
inline constexpr std::string_view kUnreachablePrivateKey{"privateKey\0", 11};

}  // namespace module::json_forms

namespace utils::json {

template <>
struct RecordTraits<module::TtySize> {
  static constexpr auto declaration() {
    using T = module::TtySize;
    return record("TtySize", field("cols", &T::cols), field("rows", &T::rows), field("width", &T::width),
                  field("height", &T::height));
  }
};

template <>
struct RecordTraits<module::PrivateKey> {
  static constexpr auto declaration() {
    using T = module::PrivateKey;
    return record("PrivateKey", field("context", &T::context).secret(), field("passphrase", &T::passphrase).secret());
  }
};

template <>
struct RecordTraits<module::JumpHostParam> {
  static constexpr auto declaration() {
    using T = module::JumpHostParam;
    using module::json_forms::RequestProxyTypeCodec;
    using module::json_forms::TagRule;
    return record("JumpHostParam", field("channelId", &T::channel_id), field("sessionId", &T::session_id),
                  field("ip", &T::ip), field("port", &T::port), field("username", &T::username),
                  field("pwd", &T::pwd).secret(), field("privateKey", &T::private_key).secret(),
                  field("passphrase", &T::passphrase).secret(),
                  field("proxyType", &T::proxy_type, RequestProxyTypeCodec<TagRule::names_or_index>{}));
  }
};

template <class T>
struct Codec<module::Box<T>> : module::json_forms::BoxCodec<T> {};

// Debug form only (the field names are the debug form's).
template <>
struct RecordTraits<module::SshParam> {
  static constexpr auto declaration() {
    using T = module::SshParam;
    return record("SshParam", field("channel_id", &T::channel_id), field("tty_size", &T::tty_size),
                  field("username", &T::username), field("pwd", &T::pwd).secret(),
                  field("private_key", &T::private_key),
                  field("auth_type", &T::auth_type, module::json_forms::AuthTypeDebugCodec{}),
                  field("proxy_type", &T::proxy_type), field("ip", &T::ip), field("port", &T::port),
                  field("keepalive_interval", &T::keepalive_interval),
                  field("inactivity_timeout", &T::inactivity_timeout), field("keepalive_max", &T::keepalive_max),
                  field("login_shell", &T::login_shell), field("x11", &T::x11),
                  field("reuse_session", &T::reuse_session));
  }
};

template <>
struct RecordTraits<module::InitSshConnectDto> {
  static constexpr auto declaration() {
    using T = module::InitSshConnectDto;
    return record("InitSshConnectDto", field("channelId", &T::channel_id), field("ttySize", &T::tty_size),
                  field("sessionId", &T::session_id), field("username", &T::username), field("pwd", &T::pwd).secret(),
                  field("privateKey", &T::private_key).secret(), field("passphrase", &T::passphrase).secret(),
                  field("x11", &T::x11), field("proxyType", &T::proxy_type));
  }
};

template <>
struct RecordTraits<module::InitTestConnectSshConnectDto> {
  static constexpr auto declaration() {
    using T = module::InitTestConnectSshConnectDto;
    return record("InitTestConnectSshConnectDto", field("proxyType", &T::proxy_type),
                  field("privateKey", &T::private_key).secret(), field("ip", &T::ip), field("port", &T::port),
                  field("username", &T::username), field("pwd", &T::pwd).secret(),
                  field(module::json_forms::kUnreachablePrivateKey, &T::private_key_2).secret(),
                  field("inactivityTimeout", &T::inactivity_timeout), field("keepaliveMax", &T::keepalive_max),
                  field("keepaliveInterval", &T::keepalive_interval), field("authType", &T::auth_type),
                  field("loginCredentialsId", &T::login_credentials_id),
                  field("passphrase", &T::passphrase).secret(), field("ttySize", &T::tty_size), field("x11", &T::x11));
  }
};

}  // namespace utils::json
