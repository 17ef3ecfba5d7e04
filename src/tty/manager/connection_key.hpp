#pragma once
// Names of pooled connections.
//
// SSH keys carry the user of every hop, so one user's authenticated connection is never handed to
// another user's session: "root@10.0.0.5:22", "root@10.0.0.5:22:socks5:127.0.0.1:1080",
// "root@10.0.0.5:22$ops@192.168.1.2:22". In user names %, @, $ and : are percent-encoded.
// Docker keys name the Engine without a user; a jump hop carries its user as in SSH keys, so one
// user's private jump login never serves another user's session: "10.0.0.5:2375",
// "10.0.0.5:2375:socks5:127.0.0.1:1080", "10.0.0.5:2375$ops@192.168.1.10:22".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "module/dto/ssh_param.hpp"

namespace tty {

// The SSH pool's key, from resolved parameters (real route, stored users).
std::string ssh_connection_key(const module::SshParam& param);

// The same text from a connect request, or nothing when the user of the target or of any hop is
// not known (then a connection is always needed).
std::optional<std::string> ssh_connection_key_for_request(std::string_view ip, std::uint16_t port,
                                                          const std::optional<std::string>& username,
                                                          const module::RequestProxyType& route);

// The Docker pool's key, from the resolved route (the hop's user comes from its stored session).
std::string format_connection_key(std::string_view ip, std::uint16_t port, const module::ResolvedProxyType& route);

std::string encode_key_user(std::string_view user);

}  // namespace tty
