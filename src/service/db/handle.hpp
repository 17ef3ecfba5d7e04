#pragma once
// What a service holds to reach the database. The application's services are built before
// start-up opens `local.db`, so the application's handle looks the database up when it is used
// and answers "数据库未初始化" until start-up has published it; a test hands its services a
// database it owns instead.
#include <type_traits>
#include <utility>

#include "service/db/database.hpp"
#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace service::db {

class Handle {
 public:
  // The database start-up publishes (set_db).
  static Handle published() { return Handle(); }
  // A database the caller keeps open for as long as the services built on it live.
  explicit Handle(utils::sqlite::Database& database) : database_(&database) {}

  utils::Result<utils::sqlite::Database*> get() const {
    if (database_ != nullptr) return database_;
    try {
      return &get_db();
    } catch (const utils::Error& error) {
      return std::unexpected(error);
    }
  }

  // Runs `work(transaction)` inside one transaction and commits when it succeeds. Any failure (of
  // the work or of the commit) leaves the database as it was and is returned as it came. Nothing
  // inside may go through a handle again: there is one connection, and this transaction holds it.
  template <class F>
  auto in_transaction(F&& work) const -> std::invoke_result_t<F&, utils::sqlite::Transaction&> {
    using R = std::invoke_result_t<F&, utils::sqlite::Transaction&>;
    auto database = get();
    if (!database) return R(std::unexpected(std::move(database.error())));
    auto transaction = (*database)->begin();
    if (!transaction) return R(std::unexpected(std::move(transaction.error())));
    R result = work(*transaction);
    if (!result) return result;  // the transaction rolls back as it goes
    if (auto committed = transaction->commit(); !committed) return R(std::unexpected(std::move(committed.error())));
    return result;
  }

 private:
  Handle() = default;

  utils::sqlite::Database* database_ = nullptr;
};

}  // namespace service::db
