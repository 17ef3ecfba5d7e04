#pragma once
// The work of each kind behind forwards.cpp. Private to this folder.
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ssh/connection.hpp"
#include "tty/shell_manager/forward/registry.hpp"
#include "utils/error.hpp"

namespace tty::forward::detail {

// Binds the listener of a local or dynamic forward and starts its accept loop; the entry's
// close signal is returned, not yet registered.
utils::Result<std::shared_ptr<CloseSignal>> start_listener(const std::string& id, const PortForwardKind& kind,
                                                           std::shared_ptr<core::ssh::SshConnection> connection);
utils::Result<void> start_remote(const std::string& id, const Remote& remote,
                                 const std::shared_ptr<core::ssh::SshConnection>& connection);
utils::Result<void> stop_remote(const PortForwardEntry& entry);

// One accepted SOCKS client of a dynamic forward, from handshake to pump.
void serve_socks_client(boost::asio::ip::tcp::socket socket, std::shared_ptr<core::ssh::SshConnection> connection);

// "127.0.0.1:54321", "[::1]:54321".
std::string peer_text(const std::string& address, std::uint16_t port, bool v6);

// The server's reason when `open_error` is its refusal of a channel open ("administratively
// prohibited: open failed"), or nothing when the open failed otherwise (the connection is gone).
std::optional<std::string> refusal_reason(std::string_view open_error);

}  // namespace tty::forward::detail
