#pragma once
// The pooled connection as its users hold it: a pointer that a reconnect may swap. The mutex is
// held only to read or swap the pointer, never while the connection is used.
#include <memory>
#include <mutex>

#include "core/ssh/connection.hpp"

namespace core::ssh {

template <class Connection>
class BasicSharedClient {
 public:
  explicit BasicSharedClient(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  std::shared_ptr<Connection> get() const {
    std::lock_guard lock(mutex_);
    return connection_;
  }
  // Swaps in `fresh` only while the current connection is closed, so a reconnect that lost the
  // race keeps the winner's. Gives the connection in use afterwards.
  std::shared_ptr<Connection> replace_if_closed(std::shared_ptr<Connection> fresh) {
    std::lock_guard lock(mutex_);
    if (!connection_ || connection_->is_closed()) connection_ = std::move(fresh);
    return connection_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
};

using SharedClient = BasicSharedClient<SshConnection>;

}  // namespace core::ssh
