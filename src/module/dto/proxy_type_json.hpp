#pragma once
// JSON and debug forms of ProxyType, ProxyAuth and JumpHostIdParam.
//
//   {"type":"direct"}                                        no proxy; other keys are ignored
//   {"type":"socket","host":"h","port":1080,"auth":{...}}    SOCKS5 ("auth" absent or null: none)
//   {"type":"http","host":"h","port":3128}                   HTTP CONNECT
//   {"type":"jumpHost","jumpHostId":"id"}                    stored form
//   {"type":"jumpHost","channelId":…,"sessionId":…,…}        request form: JumpHostParam's keys
//   ["socket","h",1080,null]                                 array form: the tag, then the fields
//
// Only the stored form is ever written. The request form's tag may be a variant position (0 to 3)
// only inside a JumpHostParam's own "proxyType". Chains stop at kMaxJumpHops.
#include "module/dto/ssh_param.hpp"
#include "utils/json/json.hpp"

namespace module::json_forms {

namespace uj = utils::json;

// Who may use a numeric tag.
enum class TagRule { names_only, names_or_index };

// Request form (connect requests): payload JumpHostParam.
template <TagRule Rule>
struct RequestProxyTypeCodec {
  using value_type = RequestProxyType;
  static bool read(uj::Reader& reader, const uj::Event& first, RequestProxyType& out);
  static void write(uj::Writer& writer, const RequestProxyType& value);
  static void debug(uj::DebugWriter& out, const RequestProxyType& value);
};

// Stored form (session records): payload JumpHostIdParam.
struct StoredProxyTypeCodec {
  using value_type = StoredProxyType;
  static bool read(uj::Reader& reader, const uj::Event& first, StoredProxyType& out);
  static void write(uj::Writer& writer, const StoredProxyType& value);
  static void debug(uj::DebugWriter& out, const StoredProxyType& value);
};

// Resolved form (inside SshParam): debug form only; it has no JSON form.
struct ResolvedProxyTypeCodec {
  using value_type = ResolvedProxyType;
  static bool read(uj::Reader& reader, const uj::Event& first, ResolvedProxyType& out);
  static void write(uj::Writer& writer, const ResolvedProxyType& value);
  static void debug(uj::DebugWriter& out, const ResolvedProxyType& value);
};

struct JumpHostIdParamCodec {
  using value_type = JumpHostIdParam;
  static bool read(uj::Reader& reader, const uj::Event& first, JumpHostIdParam& out);
  static void write(uj::Writer& writer, const JumpHostIdParam& value);
  static void debug(uj::DebugWriter& out, const JumpHostIdParam& value);
};

}  // namespace module::json_forms

namespace utils::json {

template <>
struct RecordTraits<module::ProxyAuth> {
  static constexpr auto declaration() {
    return record("ProxyAuth", field("username", &module::ProxyAuth::username),
                  field("password", &module::ProxyAuth::password).secret());
  }
};

template <>
struct Codec<module::StoredProxyType> : module::json_forms::StoredProxyTypeCodec {};
template <>
struct Codec<module::RequestProxyType>
    : module::json_forms::RequestProxyTypeCodec<module::json_forms::TagRule::names_only> {};
template <>
struct Codec<module::ResolvedProxyType> : module::json_forms::ResolvedProxyTypeCodec {};
template <>
struct Codec<module::JumpHostIdParam> : module::json_forms::JumpHostIdParamCodec {};

}  // namespace utils::json

namespace module {

// The stored form as compact JSON, and read back (messages without positions).
std::string stored_proxy_type_to_json(const StoredProxyType& value);
std::expected<StoredProxyType, std::string> stored_proxy_type_from_json(const nlohmann::ordered_json& value);
std::expected<RequestProxyType, std::string> request_proxy_type_from_json(const nlohmann::ordered_json& value);

// Debug forms: `None`, `Socks5 { host: "h", port: 1080, auth: Some(ProxyAuth { … password: *** }) }`,
// `JumpHost(SshParam { … })`.
std::string debug_string(const StoredProxyType& value);
std::string debug_string(const RequestProxyType& value);
std::string debug_string(const ResolvedProxyType& value);

}  // namespace module
