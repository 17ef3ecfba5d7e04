#pragma once
// Plain TCP connect with a deadline: every resolved address in order, the first that accepts wins.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "core/proxy/unique_fd.hpp"
#include "utils/error.hpp"

namespace core::proxy {

using Deadline = std::chrono::steady_clock::time_point;

// The time a TCP connect (and each proxy exchange) may take where the caller gives none.
inline constexpr std::chrono::seconds kConnectLimit{15};

// Resolves `host` (an address literal needs no lookup) and connects. On failure the error holds
// only the cause: "could not resolve to any address", "connection timed out", or the system's
// text for the last address tried. The socket is blocking, close-on-exec, with TCP_NODELAY.
utils::Result<UniqueFd> connect_tcp(const std::string& host, std::uint16_t port, Deadline deadline,
                                    std::stop_token stop = {});

// Waits until `fd` is readable (POLLIN) or writable (POLLOUT), the deadline passes or a stop is
// requested. Gives false with `cause` set on time-out or stop.
bool wait_fd(int fd, short events, Deadline deadline, const std::stop_token& stop, std::string& cause);

}  // namespace core::proxy
