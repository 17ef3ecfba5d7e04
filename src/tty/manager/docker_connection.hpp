#pragma once
// One Docker connection, the value of the Docker pool: the Engine client over its route and the
// lock every Engine request holds, so requests on one connection run one at a time, in the order
// they asked. For a jump host the route holds the private SSH connection; each network connection
// to the Engine is one of its direct-tcpip channels and keeps it alive while it lasts.
#include <cstdint>
#include <string>

#include "core/docker/async_lock.hpp"
#include "core/docker/engine.hpp"
#include "tty/manager/connection_manager.hpp"

namespace tty {

class DockerConnection final : public PooledDockerConnection {
 public:
  DockerConnection(std::string host, std::uint16_t port, core::proxy::ProxyRoute route)
      : engine_(std::move(host), port, std::move(route)) {}

  // Refuses new network connections through the tunnel; a request already running keeps its own.
  void stop_tunnel() override { engine_.stop(); }

  core::docker::EngineClient& engine() { return engine_; }
  core::docker::AsyncLock& lock() { return lock_; }

 private:
  core::docker::EngineClient engine_;
  core::docker::AsyncLock lock_;
};

}  // namespace tty
