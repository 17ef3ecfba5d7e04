#pragma once
// Thin RAII layer over the SQLite C API. Every failure is a utils::Error whose text is SQLite's own
// message (sqlite3_errmsg) unchanged and whose sqlite_code is the primary result code, so callers
// can pass it straight to the UI.
//
// Values only ever reach SQL through bound parameters; statement texts come from our own
// declarations. Identifier quoting and literal rendering live in quote.hpp.
#include <sqlite3.h>

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "utils/error.hpp"

namespace utils::sqlite {

using Blob = std::vector<std::uint8_t>;

// SQL NULL as a value of its own, distinct from an empty text or blob.
struct Null {
  bool operator==(const Null&) const = default;
};

// One stored value in SQLite's five storage classes.
using Value = std::variant<Null, std::int64_t, double, std::string, Blob>;

enum class ColumnType { Integer, Float, Text, Blob, Null };

// Called with the text of every statement SQLite starts on the connection (top-level statements
// only: trigger bodies are not reported), including each statement of a script.
using TraceHook = std::function<void(std::string_view sql)>;

class Connection;
class CachedStatement;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQLite. Texts and blobs are copied.
  Result<void> bind_null(int index);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_double(int index, double value);
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_blob(int index, std::span<const std::uint8_t> value);
  Result<void> bind(int index, const Value& value);

  // Convenience overloads: integers (bool as 0/1), floating point, texts, blobs, Null and
  // std::optional of any of these (empty binds NULL).
  template <class T>
  Result<void> bind(int index, const T& value);

  int parameter_count() const;

  // Runs to the next row: true when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps until the statement has finished, skipping any rows it returns.
  Result<void> run();
  // Makes the statement ready to run again; bindings are kept until clear_bindings().
  Result<void> reset();
  void clear_bindings();

  // Column reads on the current row; columns are 0-based, as in SQLite.
  int column_count() const;
  std::string column_name(int column) const;
  ColumnType column_type(int column) const;
  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // Exact bytes, embedded NULs included; no UTF-8 check is made here.
  std::string column_text(int column) const;
  Blob column_blob(int column) const;
  Value column_value(int column) const;

  // The statement's SQL text as prepared.
  std::string_view sql() const;
  sqlite3_stmt* handle() const noexcept { return stmt_; }
  explicit operator bool() const noexcept { return stmt_ != nullptr; }

 private:
  friend class Connection;
  friend class CachedStatement;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Error error(int rc) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

class Connection {
 public:
  // Opens a database file by its file-system path (UTF-8 bytes), never as a URI: '?' and '%' in
  // the path are ordinary characters. Default flags: read-write, create when missing.
  static Result<Connection> open(const std::string& path,
                                 int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // A private in-memory database, for tests and scratch work.
  static Result<Connection> open_in_memory();

  Connection() = default;
  Connection(Connection&& other) noexcept = default;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const noexcept { return state_ && state_->db != nullptr; }

  // Prepares exactly one statement; trailing text other than blanks, comments and ';' is refused.
  Result<Statement> prepare(std::string_view sql);
  // The statement for `sql` from the connection's cache, prepared on first use (as a persistent
  // statement) and kept until the connection closes. Meant for statement texts our own code
  // renders, which repeat; a text already borrowed (a nested use) gets a private statement of its
  // own. The borrow resets the statement and clears its bindings when it ends.
  Result<CachedStatement> prepare_cached(std::string_view sql);
  // Runs one statement that takes no parameters (rows it returns are skipped).
  Result<void> exec(std::string_view sql);
  // Runs a raw multi-statement script through sqlite3_exec, stopping at the first error.
  Result<void> exec_script(const std::string& sql);

  Result<void> busy_timeout(std::chrono::milliseconds timeout);

  // Installs (or, with an empty hook, removes) the statement trace.
  void set_trace(TraceHook hook);

  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Most bound parameters one statement may hold (SQLITE_LIMIT_VARIABLE_NUMBER).
  int variable_limit() const;
  // True while an explicit transaction is open on the connection.
  bool in_transaction() const;

  // Closes the handle; statements still alive are finalised by their own destructors.
  Result<void> close();

  sqlite3* handle() const noexcept { return state_ ? state_->db : nullptr; }

  // The connection's current error as our Error value.
  Error last_error() const;

 private:
  friend class CachedStatement;
  struct CacheEntry;
  // Held behind a pointer so the address given to sqlite3_trace_v2 survives moves.
  struct State {
    sqlite3* db = nullptr;
    TraceHook trace;
    // Prepared statements by SQL text. Entries are shared with their borrows, so a borrow that
    // outlives close() still finalises its own statement.
    std::unordered_map<std::string, std::shared_ptr<CacheEntry>> cache;
  };
  explicit Connection(sqlite3* db);
  static int on_trace(unsigned type, void* context, void* p, void* x);

  std::unique_ptr<State> state_;
};

// A statement borrowed from Connection::prepare_cached. Used like a Statement; when the borrow ends
// the statement is reset and its bindings cleared, so the next borrower starts afresh and no bound
// text outlives the values it pointed to.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() const noexcept { return *statement_; }
  Statement* operator->() const noexcept { return statement_; }

 private:
  friend class Connection;
  explicit CachedStatement(std::shared_ptr<Connection::CacheEntry> entry);

  std::shared_ptr<Connection::CacheEntry> entry_;
  Statement* statement_ = nullptr;
};

class Database;

// Exclusive use of the shared connection. Returned by Database::acquire(); releases on
// destruction. A lease belongs to the thread that acquired it.
class Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  Connection& connection() const;
  Connection* operator->() const { return &connection(); }
  Connection& operator*() const { return connection(); }
  explicit operator bool() const noexcept { return db_ != nullptr; }

  // Hands the connection back early.
  void release() noexcept;

 private:
  friend class Database;
  explicit Lease(Database* db) : db_(db) {}
  Database* db_ = nullptr;
};

// An open transaction. It either owns a lease (so the shared connection stays ours until commit
// or rollback) or borrows a connection the caller already holds. Destroyed while still open — an
// early return, an exception — it rolls back. Pass it down to code that must run inside it.
class Transaction {
 public:
  static Result<Transaction> begin(Lease lease);
  static Result<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Throws utils::Error once the transaction has ended: nothing may run on a connection that is
  // no longer ours.
  Connection& connection() const;
  Connection* operator->() const { return &connection(); }
  bool is_active() const noexcept { return active_; }

  // Both end the transaction and hand back the lease whatever the outcome; a failed COMMIT rolls
  // back so the connection never stays inside a half-finished transaction.
  Result<void> commit();
  Result<void> rollback();

 private:
  Transaction(Connection* connection, std::optional<Lease> lease)
      : connection_(connection), lease_(std::move(lease)) {}
  void finish() noexcept;

  Connection* connection_ = nullptr;
  std::optional<Lease> lease_;
  bool active_ = true;
};

// The one connection of the process behind a fair lock: requests are served strictly in arrival
// order, each waiting at most the acquire limit.
class Database {
 public:
  static constexpr std::chrono::milliseconds default_acquire_limit{30'000};

  explicit Database(Connection connection,
                    std::chrono::milliseconds acquire_limit = default_acquire_limit);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // Closes the connection if close() was never called (waiting for a holder like close()).
  ~Database();

  // Waits in line for the connection. Fails with closed_text() once close() has begun, with
  // timeout_text() after the acquire limit, and at once with reentry_text() when the calling
  // thread already holds the connection.
  Result<Lease> acquire();
  // acquire() followed by BEGIN; the transaction keeps the lease until it ends.
  Result<Transaction> begin();

  // Refuses new and waiting requests, waits for the holder to hand the connection back, then
  // closes it. A second close fails with "Disconnected"; a close from the thread that holds the
  // connection fails at once (it would wait for itself).
  Result<void> close();
  bool is_closed() const;

  std::chrono::milliseconds acquire_limit() const noexcept { return acquire_limit_; }
  // Requests currently waiting in line (not counting the holder).
  std::size_t waiting_count() const;

  static constexpr std::string_view closed_text() { return "database connection is closed"; }
  static constexpr std::string_view disconnected_text() { return "Disconnected"; }
  static std::string timeout_text(std::chrono::milliseconds limit);
  static constexpr std::string_view reentry_text() {
    return "the database connection is already held by this thread; pass its lease or "
           "transaction down instead of acquiring it again";
  }

 private:
  friend class Lease;
  struct Waiter {
    std::condition_variable wake;
    std::thread::id thread;
    bool granted = false;
  };
  void release() noexcept;

  Connection connection_;
  const std::chrono::milliseconds acquire_limit_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::list<Waiter*> queue_;
  bool held_ = false;
  std::thread::id holder_;
  bool closed_ = false;
};

// ---- implementation of the bind template ----

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
Result<void> Statement::bind(int index, const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (detail::is_optional<U>::value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  } else if constexpr (std::is_same_v<U, Null> || std::is_same_v<U, std::nullopt_t> ||
                       std::is_same_v<U, std::nullptr_t>) {
    return bind_null(index);
  } else if constexpr (std::is_same_v<U, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    static_assert(!(std::is_unsigned_v<U> && sizeof(U) >= sizeof(std::int64_t)),
                  "a u64 does not fit SQLite's signed 64-bit integer; convert it explicitly");
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<U>) {
    return bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else if constexpr (std::is_convertible_v<const U&, std::span<const std::uint8_t>>) {
    return bind_blob(index, std::span<const std::uint8_t>(value));
  } else {
    static_assert(sizeof(U) == 0, "no SQLite binding for this type");
  }
}

}  // namespace utils::sqlite
