#include "module/dto/ssh_param_json.hpp"

namespace module::json_forms {

bool AuthTypeDebugCodec::read(uj::Reader& reader, const uj::Event& first, AuthType& out) {
  std::int32_t code = 0;
  if (!uj::Codec<std::int32_t>::read(reader, first, code)) return false;
  auto type = auth_type_from_i32(code);
  if (!type) return reader.fail_value(first, "an AuthType code 0..3");
  out = *type;
  return true;
}

void AuthTypeDebugCodec::write(uj::Writer& writer, const AuthType& value) { writer.integer(auth_type_code(value)); }

void AuthTypeDebugCodec::debug(uj::DebugWriter& out, const AuthType& value) {
  switch (value) {
    case AuthType::Pwd: out.raw("Pwd"); break;
    case AuthType::PublicKey: out.raw("PublicKey"); break;
    case AuthType::KeyboardInteractive: out.raw("KeyboardInteractive"); break;
    case AuthType::LOGIN_CREDENTIALS: out.raw("LOGIN_CREDENTIALS"); break;
  }
}

}  // namespace module::json_forms

namespace module {

std::expected<PrivateKey, std::string> parse_private_key_json(std::string_view text) {
  return utils::json::from_text<PrivateKey>(text);
}

std::string debug_string(const SshParam& param) { return utils::json::debug_string(param); }

}  // namespace module
