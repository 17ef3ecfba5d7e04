#include "tty/shell_manager/forward/forwards.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "tty/shell_manager/forward/kinds.hpp"
#include "utils/log.hpp"

namespace tty::forward {
namespace {

// One lock per stripe of ids: a start and a stop of the same rule never interleave.
std::mutex& id_lock(const std::string& id) {
  static std::array<std::mutex, 64> stripes;
  return stripes[std::hash<std::string>{}(id) % stripes.size()];
}

bool unchanged(const PortForwardEntry& entry, const PortForwardKind& kind) {
  return entry.kind == kind && entry.connection && !entry.connection->is_closed();
}

// A remote rule asked again for the server port it holds now, on the same connection.
bool same_server_port(const PortForwardEntry& entry, const PortForwardKind& kind,
                      const std::shared_ptr<core::ssh::SshConnection>& connection) {
  const auto* was = std::get_if<Remote>(&entry.kind);
  const auto* wanted = std::get_if<Remote>(&kind);
  return was && wanted && entry.connection == connection && was->listen_host == wanted->listen_host &&
         was->listen_port == wanted->listen_port;
}

// An empty listen host would bind every interface here, or ask the server for every one of its
// own: a dynamic forward would be a proxy into the remote network for the whole LAN. A forward
// reaches beyond loopback only for an address typed as such.
PortForwardKind with_listen_default(PortForwardKind kind) {
  std::visit(
      [](auto& k) {
        if (k.listen_host.empty()) k.listen_host = std::string(kDefaultListenHost);
      },
      kind);
  return kind;
}

void log_skip(const PortForwardKind& kind) {
  if (const auto* l = std::get_if<Local>(&kind)) {
    utils::log::info(kLogTarget, "本地端口转发配置未改变，跳过启动: {}:{} -> {}:{}", l->listen_host, l->listen_port,
                     l->target_host, l->target_port);
  } else if (const auto* r = std::get_if<Remote>(&kind)) {
    utils::log::info(kLogTarget, "远程端口转发配置未改变，跳过启动: {}:{} -> {}:{}", r->listen_host, r->listen_port,
                     r->target_host, r->target_port);
  } else if (const auto* d = std::get_if<Dynamic>(&kind)) {
    utils::log::info(kLogTarget, "动态端口转发配置未改变，跳过启动: {}:{}", d->listen_host, d->listen_port);
  }
}

// With the id's lock held.
utils::Result<void> stop_locked(const std::string& id, std::size_t kind_index) {
  auto& registry = PortForwardRegistry::instance();
  auto found = registry.get(id);
  if (!found) return {};
  if (found->kind.index() != kind_index) return utils::fail(std::string(kKindMismatchText));
  auto entry = registry.remove(id);
  if (!entry) return {};
  if (const auto* l = std::get_if<Local>(&entry->kind)) {
    utils::log::info(kLogTarget, "关闭本地端口转发: {}:{}", l->listen_host, l->listen_port);
  } else if (const auto* d = std::get_if<Dynamic>(&entry->kind)) {
    utils::log::info(kLogTarget, "关闭动态端口转发: {}:{}", d->listen_host, d->listen_port);
  } else {
    return detail::stop_remote(*entry);
  }
  if (entry->close_signal) entry->close_signal->give();
  return {};
}

}  // namespace

utils::Result<void> start_forward(const std::string& id, const PortForwardKind& asked,
                                  std::shared_ptr<core::ssh::SshConnection> connection) {
  const PortForwardKind kind = with_listen_default(asked);
  std::lock_guard serial(id_lock(id));
  auto& registry = PortForwardRegistry::instance();
  bool rebinds_cancelled_port = false;
  if (auto existing = registry.get(id)) {
    if (unchanged(*existing, kind)) {
      log_skip(kind);
      return {};
    }
    rebinds_cancelled_port = same_server_port(*existing, kind, connection);
    if (auto stopped = stop_locked(id, existing->kind.index()); !stopped) return stopped;
  }
  if (!connection) return utils::fail(std::string(core::ssh::kNotRunningText));
  if (const auto* remote = std::get_if<Remote>(&kind)) {
    auto started = detail::start_remote(id, *remote, connection);
    // The server closes the connections it accepted on a port while it cancels that port, and a
    // request for the same port right after can still find it bound and be refused. Only that
    // case is asked again, for at most about half a second.
    for (int attempt = 1; !started && rebinds_cancelled_port && attempt < 10; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      started = detail::start_remote(id, *remote, connection);
    }
    return started;
  }
  auto signal = detail::start_listener(id, kind, connection);
  if (!signal) return std::unexpected(signal.error());
  registry.register_entry(PortForwardEntry{id, kind, *signal, std::move(connection)});
  return {};
}

utils::Result<void> stop_forward(const std::string& id, std::size_t kind_index) {
  std::lock_guard serial(id_lock(id));
  return stop_locked(id, kind_index);
}

void stop_all_forwards() {
  for (const auto& entry : PortForwardRegistry::instance().list()) {
    if (auto stopped = stop_forward(entry.id, entry.kind.index()); !stopped)
      utils::log::error(kLogTarget, "{}", stopped.error().message);
  }
}

}  // namespace tty::forward
