#pragma once
// What an operation runs on: the shared database (each operation takes the lock for as long as it
// needs the connection, a save once for its write and its re-read), an open transaction (which
// holds the lock until it ends), or a connection the caller already holds. The entity layer never
// reaches for the process-wide handle itself, so code inside a transaction cannot step outside it.
#include <optional>

#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace entity {

// The connection for one operation; holds the lock when it had to take it.
class Hold {
 public:
  utils::sqlite::Connection& connection() const noexcept { return *connection_; }

 private:
  friend class Executor;
  Hold(utils::sqlite::Connection* connection, std::optional<utils::sqlite::Lease> lease)
      : lease_(std::move(lease)), connection_(connection) {}

  std::optional<utils::sqlite::Lease> lease_;
  utils::sqlite::Connection* connection_;
};

class Executor {
 public:
  Executor(utils::sqlite::Database& database) : database_(&database) {}              // NOLINT: implicit on purpose
  Executor(utils::sqlite::Transaction& transaction) : transaction_(&transaction) {}  // NOLINT
  Executor(utils::sqlite::Lease& lease) : connection_(&lease.connection()) {}        // NOLINT
  Executor(utils::sqlite::Connection& connection) : connection_(&connection) {}      // NOLINT

  // The connection, waiting for the lock when this executor is the shared database. Fails with
  // the database's text (closed, timed out, re-entered) or when the transaction has ended.
  utils::Result<Hold> hold() const;

 private:
  utils::sqlite::Database* database_ = nullptr;
  utils::sqlite::Transaction* transaction_ = nullptr;
  utils::sqlite::Connection* connection_ = nullptr;
};

}  // namespace entity
