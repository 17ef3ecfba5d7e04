#pragma once
// The stored form of what a session row keeps secret: its passwords, encrypted under the
// session-secret key, and the eight columns of its route with the proxy password among them. The
// SSH and Telnet rows both keep theirs this way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "module/dto/proxy_type.hpp"
#include "utils/error.hpp"

namespace service {

// A session secret in its stored form.
std::string encrypt_session_secret(std::string_view plain);
// A stored session secret read back: the clear text of a token made under the session-secret key,
// or, for anything else, the stored text itself (a value from before secrets were encrypted).
std::string read_session_secret(std::string_view stored);
// The eight stored columns of a route, the proxy password encrypted.
module::ProxyColumns proxy_type_to_stored_columns(const module::StoredProxyType& route);
// The route of eight stored columns, the proxy password in clear text. A code outside 0–3 fails
// with "Invalid ProxyType value".
utils::Result<module::StoredProxyType> stored_columns_to_proxy_type(
    std::int64_t code, const std::optional<std::string>& http_proxy_host, std::optional<std::int64_t> http_proxy_port,
    const std::optional<std::string>& socket_proxy_host, std::optional<std::int64_t> socket_proxy_port,
    const std::optional<std::string>& jump_host_id, const std::optional<std::string>& proxy_username,
    const std::optional<std::string>& proxy_pwd);

}  // namespace service
