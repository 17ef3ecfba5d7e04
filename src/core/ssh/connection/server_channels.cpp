// Channels the server opens: forwarded TCP/IP for remote forwards and X11.
#include <libssh/server.h>

#include "core/proxy/direct.hpp"
#include "core/ssh/connection/internal.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"

namespace core::ssh {

namespace {

std::mutex g_x11_mutex;
X11ChannelHandler g_x11_handler;

}  // namespace

void set_x11_channel_handler(X11ChannelHandler handler) {
  std::lock_guard lock(g_x11_mutex);
  g_x11_handler = std::move(handler);
}

namespace detail {

X11ChannelHandler x11_handler() {
  std::lock_guard lock(g_x11_mutex);
  return g_x11_handler;
}

int on_message(ssh_session, ssh_message message, void* userdata) {
  if (ssh_message_type(message) == SSH_REQUEST_CHANNEL_OPEN &&
      ssh_message_subtype(message) == SSH_CHANNEL_FORWARDED_TCPIP) {
    static_cast<ConnectionCore*>(userdata)->on_forwarded_tcpip(message);
    return 0;
  }
  return 1;  // libssh's default answer
}

ssh_channel on_x11(ssh_session, const char* originator, int port, void* userdata) {
  return static_cast<ConnectionCore*>(userdata)->on_x11_open(originator, port);
}

void ConnectionCore::on_forwarded_tcpip(ssh_message message) {
  std::string host = ssh_message_channel_request_open_destination(message)
                         ? ssh_message_channel_request_open_destination(message)
                         : "";
  int port = ssh_message_channel_request_open_destination_port(message);
  std::optional<RemoteForward> match;
  {
    std::lock_guard lock(mutex);
    for (const auto& f : forwards) {
      if (f.host == host && f.port == static_cast<std::uint16_t>(port)) {
        match = f;
        break;
      }
    }
  }
  if (!match) {
    utils::log::warn(kTarget, "Remote port forwarding not found: {}:{}", host, static_cast<std::uint32_t>(port));
    ssh_message_reply_default(message);
    return;
  }
  ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
  if (!channel) return;
  auto core = adopt_channel(channel, 0, 0);
  core->confirm();
  std::shared_ptr<SshConnection> owner;
  {
    std::lock_guard lock(mutex);
    owner = self.lock();
  }
  if (!owner) {
    core->advance(ChannelCore::State::Closing);
    return;
  }
  SshChannel handle = make_handle(core, owner);
  // Connecting here would stall every channel of the connection; the pool does it.
  auto shared = std::make_shared<SshChannel>(std::move(handle));
  utils::runtime::post([shared, target = *match, owner]() {
    auto fd = proxy::connect_tcp(target.target_host, target.target_port, Clock::now() + std::chrono::seconds(15));
    if (!fd) {
      utils::log::warn(kTarget, "Remote port forwarding target {}:{} unreachable: {}", target.target_host,
                       target.target_port, fd.error().message);
      shared->close();
      return;
    }
    owner->start_pump(std::move(*shared), std::move(*fd));
  });
}

ssh_channel ConnectionCore::on_x11_open(const char* originator, int port) {
  utils::log::error(kTarget, "收到X11连接请求: {}:{}", originator ? originator : "", static_cast<std::uint32_t>(port));
  auto handler = x11_handler();
  std::shared_ptr<SshConnection> owner;
  {
    std::lock_guard lock(mutex);
    owner = self.lock();
  }
  if (!handler || !owner) return nullptr;  // libssh refuses the open
  ssh_channel channel = ssh_channel_new(session);
  if (!channel) return nullptr;
  auto core = adopt_channel(channel, 0, 0);
  core->confirm();
  handler(make_handle(core, owner), owner);
  return channel;
}

}  // namespace detail

}  // namespace core::ssh

