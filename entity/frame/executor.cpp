#include "entity/frame/executor.hpp"

namespace entity {

utils::Result<Hold> Executor::hold() const {
  if (database_) {
    auto lease = database_->acquire();
    if (!lease) return std::unexpected(std::move(lease.error()));
    utils::sqlite::Connection* connection = &lease->connection();
    return Hold(connection, std::move(*lease));
  }
  if (transaction_) {
    if (!transaction_->is_active()) return utils::fail("the transaction has already ended");
    return Hold(&transaction_->connection(), std::nullopt);
  }
  return Hold(connection_, std::nullopt);
}

}  // namespace entity
