#include "tty/manager/connection_manager.hpp"

#include "core/ssh/connect.hpp"

namespace tty {

ConnectionManager::ConnectionManager()
    : ConnectionManager([](const module::SshParam& param) { return core::ssh::connect_ssh(param, false); }) {}

ConnectionManager::ConnectionManager(SshConnectionPool<core::ssh::SshConnection>::Connector connector)
    : ssh_connections(std::move(connector)) {}

}  // namespace tty
