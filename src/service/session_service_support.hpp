#pragma once
// What the session-tree services share: the published database as an error value rather than a
// throw, and the one way a command runs its writes inside a single transaction.
#include <type_traits>
#include <utility>

#include "entity/frame/executor.hpp"
#include "service/mod/database.hpp"
#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace service::session_support {

// The published handle, or "数据库未初始化" before start-up has set it.
inline utils::Result<utils::sqlite::Database*> database() {
  try {
    return &get_db();
  } catch (const utils::Error& error) {
    return std::unexpected(error);
  }
}

// Runs `work(transaction)` inside one transaction and commits when it succeeds. Any failure (of
// the work or of the commit) leaves the database as it was and is returned as it came. Nothing
// inside may reach for the shared handle: there is one connection, and this transaction holds it.
template <class F>
auto in_transaction(F&& work) -> std::invoke_result_t<F&, utils::sqlite::Transaction&> {
  using R = std::invoke_result_t<F&, utils::sqlite::Transaction&>;
  auto db = database();
  if (!db) return R(std::unexpected(std::move(db.error())));
  auto transaction = (*db)->begin();
  if (!transaction) return R(std::unexpected(std::move(transaction.error())));
  R result = work(*transaction);
  if (!result) return result;  // the transaction rolls back as it goes
  if (auto committed = transaction->commit(); !committed) return R(std::unexpected(std::move(committed.error())));
  return result;
}

}  // namespace service::session_support
