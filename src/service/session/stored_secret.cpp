#include "service/session/stored_secret.hpp"

#include <array>
#include <utility>
#include <variant>

#include "build_settings.hpp"
#include "utils/aes_utils.hpp"
#include "utils/base64.hpp"

namespace service {
namespace {

// Our tokens start with 16 distinct letters or digits (the IV). Anything else in a secret column
// is a value written before secrets were encrypted.
bool has_token_iv(std::string_view stored) {
  auto bytes = utils::base64_decode_strict(stored);
  if (!bytes || bytes->size() < 32) return false;
  std::array<bool, 256> seen{};
  for (std::size_t i = 0; i < 16; ++i) {
    const unsigned char c = (*bytes)[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum || seen[c]) return false;
    seen[c] = true;
  }
  return true;
}

}  // namespace

std::string encrypt_session_secret(std::string_view plain) {
  return utils::aes_encrypt(build_settings::kSessionSecretKey, plain);
}

std::string read_session_secret(std::string_view stored) {
  if (!has_token_iv(stored)) return std::string(stored);
  auto clear = utils::aes_decrypt_text(build_settings::kSessionSecretKey, stored);
  if (!clear) return std::string(stored);
  return std::move(*clear);
}

module::ProxyColumns proxy_type_to_stored_columns(const module::StoredProxyType& route) {
  module::ProxyColumns columns = module::proxy_type_to_columns(route);
  if (columns.proxy_pwd) columns.proxy_pwd = encrypt_session_secret(*columns.proxy_pwd);
  return columns;
}

utils::Result<module::StoredProxyType> stored_columns_to_proxy_type(
    std::int64_t code, const std::optional<std::string>& http_proxy_host, std::optional<std::int64_t> http_proxy_port,
    const std::optional<std::string>& socket_proxy_host, std::optional<std::int64_t> socket_proxy_port,
    const std::optional<std::string>& jump_host_id, const std::optional<std::string>& proxy_username,
    const std::optional<std::string>& proxy_pwd) {
  auto route = module::proxy_type_from_i32(code, http_proxy_host, http_proxy_port, socket_proxy_host,
                                           socket_proxy_port, jump_host_id, proxy_username, proxy_pwd);
  if (!route) return route;
  auto reveal = [](std::optional<module::ProxyAuth>& auth) {
    if (auth) auth->password = read_session_secret(auth->password);
  };
  if (auto* http = std::get_if<module::ProxyHttp>(&*route)) reveal(http->auth);
  if (auto* socks = std::get_if<module::ProxySocks5>(&*route)) reveal(socks->auth);
  return route;
}

}  // namespace service
