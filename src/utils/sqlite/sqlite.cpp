#include "utils/sqlite/sqlite.hpp"

#include <fmt/format.h>

#include <climits>

namespace utils::sqlite {

namespace {

Error error_of(sqlite3* db, int rc) {
  // sqlite3_errmsg describes the last failure of the connection; without one (a failed open that
  // returned no handle) fall back to the text of the code itself.
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(std::move(text), rc & 0xff);
}

// True when nothing but blanks and ';' is left, which needs no second prepare to decide.
bool trivially_empty(std::string_view rest) {
  for (char c : rest) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != ';') return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Error Statement::error(int rc) const { return error_of(db_, rc); }

Result<void> Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind_double(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // A null data pointer would bind NULL instead of an empty text.
  const char* data = value.data() ? value.data() : "";
  int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // Same for blobs: an empty blob stays a zero-length blob, not NULL.
  static const std::uint8_t empty = 0;
  const void* data = value.data() ? static_cast<const void*>(value.data()) : &empty;
  int rc = sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, const Value& value) {
  return std::visit([&](const auto& v) -> Result<void> { return bind(index, v); }, value);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = error(rc);
  // Leave the statement reusable; reset repeats the step's error code, which we already have.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

Result<void> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
  }
}

Result<void> Statement::reset() {
  // sqlite3_reset reports the error of the last step again; that failure was already returned by
  // step(), so a reset itself cannot fail.
  sqlite3_reset(stmt_);
  return {};
}

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  // Text pointer first, then the byte count: that order keeps the count in the text's encoding.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  if (!text || size <= 0) return {};
  return std::string(text, static_cast<std::size_t>(size));
}

Blob Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return {};
  return Blob(data, data + size);
}

Value Statement::column_value(int column) const {
  switch (column_type(column)) {
    case ColumnType::Integer: return column_int64(column);
    case ColumnType::Float: return column_double(column);
    case ColumnType::Text: return column_text(column);
    case ColumnType::Blob: return column_blob(column);
    case ColumnType::Null: break;
  }
  return Null{};
}

std::string_view Statement::sql() const {
  const char* text = stmt_ ? sqlite3_sql(stmt_) : nullptr;
  return text ? std::string_view(text) : std::string_view();
}

// ---------------------------------------------------------------- Connection

struct Connection::CacheEntry {
  Statement statement;
  bool in_use = false;
};

namespace {
// Enough for every statement shape the entity layer renders in practice; texts beyond it are
// prepared privately rather than letting the cache grow without bound.
constexpr std::size_t kStatementCacheLimit = 512;
}  // namespace

Connection::Connection(sqlite3* db) : state_(std::make_unique<State>()) { state_->db = db; }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    (void)close();
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() { (void)close(); }

Result<Connection> Connection::open(const std::string& path, int flags) {
  // SQLite reads a name starting with "file:" as a URI when URI handling is on globally, and
  // ":memory:" or "" as no file at all. A "./" in front keeps such names ordinary relative paths.
  std::string name = path;
  if (name.empty() || name.front() != '/') {
    if (name.empty() || name.starts_with("file:") || name.starts_with(':')) name.insert(0, "./");
  }
  flags &= ~SQLITE_OPEN_URI;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  return Connection(db);
}

Result<Connection> Connection::open_in_memory() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    Error e = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  return Connection(db);
}

Error Connection::last_error() const {
  sqlite3* db = handle();
  return db ? error_of(db, sqlite3_errcode(db)) : Error(std::string(Database::closed_text()), SQLITE_MISUSE);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3* db = handle();
  if (!db) return std::unexpected(Error(std::string(Database::closed_text()), SQLITE_MISUSE));
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(Error("SQL statement too long", SQLITE_TOOBIG));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  Statement statement(stmt, db);
  if (!stmt) return std::unexpected(Error("empty SQL statement", SQLITE_MISUSE));

  // A second statement in the text would otherwise be dropped without a word.
  std::string_view rest = tail ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : std::string_view();
  if (!trivially_empty(rest)) {
    sqlite3_stmt* next = nullptr;
    int rc2 = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
    sqlite3_finalize(next);
    if (rc2 != SQLITE_OK || next) {
      return std::unexpected(Error("more than one SQL statement in the text; run a script with exec_script", SQLITE_MISUSE));
    }
  }
  return statement;
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  sqlite3* db = handle();
  if (!db) return std::unexpected(Error(std::string(Database::closed_text()), SQLITE_MISUSE));
  auto found = state_->cache.find(std::string(sql));
  if (found != state_->cache.end() && !found->second->in_use) {
    found->second->in_use = true;
    return CachedStatement(found->second);
  }
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(Error("SQL statement too long", SQLITE_TOOBIG));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  auto entry = std::make_shared<CacheEntry>();
  entry->statement = Statement(stmt, db);
  if (!stmt) return std::unexpected(Error("empty SQL statement", SQLITE_MISUSE));
  std::string_view rest = tail ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : std::string_view();
  if (!trivially_empty(rest)) {
    return std::unexpected(Error("more than one SQL statement in the text; run a script with exec_script", SQLITE_MISUSE));
  }
  entry->in_use = true;
  // A nested borrow of a text in use keeps its statement private, and so does a full cache.
  if (found == state_->cache.end() && state_->cache.size() < kStatementCacheLimit) {
    state_->cache.emplace(std::string(sql), entry);
  }
  return CachedStatement(std::move(entry));
}

Result<void> Connection::exec(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (statement->parameter_count() != 0) {
    return std::unexpected(Error("exec runs statements without parameters; prepare and bind instead", SQLITE_MISUSE));
  }
  return statement->run();
}

Result<void> Connection::exec_script(const std::string& sql) {
  sqlite3* db = handle();
  if (!db) return std::unexpected(Error(std::string(Database::closed_text()), SQLITE_MISUSE));
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return std::unexpected(Error(std::move(text), rc & 0xff));
  }
  sqlite3_free(message);
  return {};
}

Result<void> Connection::busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3* db = handle();
  if (!db) return std::unexpected(Error(std::string(Database::closed_text()), SQLITE_MISUSE));
  auto ms = timeout.count();
  int rc = sqlite3_busy_timeout(db, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  return {};
}

int Connection::on_trace(unsigned type, void* context, void* p, void* x) {
  if (type != SQLITE_TRACE_STMT) return 0;
  auto* state = static_cast<State*>(context);
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  const char* text = static_cast<const char*>(x);
  // For a trigger body SQLite passes a "-- TRIGGER name" comment instead of the statement's own
  // text; only the statement we ran is reported.
  if (!state->trace || !text || text != sqlite3_sql(stmt)) return 0;
  try {
    state->trace(text);
  } catch (...) {
    // A trace is an observer; it must not unwind through SQLite's C frames.
  }
  return 0;
}

void Connection::set_trace(TraceHook hook) {
  if (!state_ || !state_->db) return;
  state_->trace = std::move(hook);
  if (state_->trace) {
    sqlite3_trace_v2(state_->db, SQLITE_TRACE_STMT, &Connection::on_trace, state_.get());
  } else {
    sqlite3_trace_v2(state_->db, 0, nullptr, nullptr);
  }
}

std::int64_t Connection::last_insert_rowid() const { return handle() ? sqlite3_last_insert_rowid(handle()) : 0; }

std::int64_t Connection::changes() const { return handle() ? sqlite3_changes64(handle()) : 0; }

int Connection::variable_limit() const { return handle() ? sqlite3_limit(handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1) : 0; }

bool Connection::in_transaction() const { return handle() && sqlite3_get_autocommit(handle()) == 0; }

Result<void> Connection::close() {
  if (!state_ || !state_->db) return {};
  // Cached statements go first; one still borrowed is finalised when its borrow ends.
  state_->cache.clear();
  sqlite3* db = std::exchange(state_->db, nullptr);
  // close_v2 defers the real close until the last statement is finalised instead of failing
  // with SQLITE_BUSY; an open transaction is rolled back by SQLite.
  int rc = sqlite3_close_v2(db);
  if (rc != SQLITE_OK) return std::unexpected(Error(sqlite3_errstr(rc), rc & 0xff));
  return {};
}

// ---------------------------------------------------------------- CachedStatement

CachedStatement::CachedStatement(std::shared_ptr<Connection::CacheEntry> entry)
    : entry_(std::move(entry)), statement_(&entry_->statement) {}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : entry_(std::move(other.entry_)), statement_(std::exchange(other.statement_, nullptr)) {}

CachedStatement::~CachedStatement() {
  if (!entry_) return;
  sqlite3_reset(statement_->handle());
  sqlite3_clear_bindings(statement_->handle());
  entry_->in_use = false;
}

// ---------------------------------------------------------------- Lease

Lease::Lease(Lease&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Lease::~Lease() { release(); }

Connection& Lease::connection() const {
  if (!db_) throw Error(std::string(Database::closed_text()), SQLITE_MISUSE);
  return db_->connection_;
}

void Lease::release() noexcept {
  if (Database* db = std::exchange(db_, nullptr)) db->release();
}

// ---------------------------------------------------------------- Transaction

Result<Transaction> Transaction::begin(Lease lease) {
  Connection& connection = lease.connection();
  if (auto r = connection.exec("BEGIN"); !r) return std::unexpected(std::move(r.error()));
  return Transaction(&connection, std::move(lease));
}

Result<Transaction> Transaction::begin(Connection& connection) {
  if (auto r = connection.exec("BEGIN"); !r) return std::unexpected(std::move(r.error()));
  return Transaction(&connection, std::nullopt);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      lease_(std::move(other.lease_)),
      active_(std::exchange(other.active_, false)) {
  other.lease_.reset();
}

Transaction::~Transaction() {
  if (active_) (void)rollback();
}

Connection& Transaction::connection() const {
  if (!active_ || !connection_) throw Error("the transaction has already ended", SQLITE_MISUSE);
  return *connection_;
}

void Transaction::finish() noexcept {
  active_ = false;
  lease_.reset();
}

Result<void> Transaction::commit() {
  if (!active_) return std::unexpected(Error("the transaction has already ended", SQLITE_MISUSE));
  auto r = connection_->exec("COMMIT");
  if (!r && connection_->in_transaction()) (void)connection_->exec("ROLLBACK");
  finish();
  return r;
}

Result<void> Transaction::rollback() {
  if (!active_) return std::unexpected(Error("the transaction has already ended", SQLITE_MISUSE));
  Result<void> r;
  // Some errors (a full disk, RAISE(ROLLBACK)) end the transaction inside SQLite already; a second
  // ROLLBACK would only report "no transaction is active".
  if (connection_->in_transaction()) r = connection_->exec("ROLLBACK");
  finish();
  return r;
}

// ---------------------------------------------------------------- Database

Database::Database(Connection connection, std::chrono::milliseconds acquire_limit)
    : connection_(std::move(connection)), acquire_limit_(acquire_limit) {}

Database::~Database() { (void)close(); }

std::string Database::timeout_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return fmt::format("timed out after {} s waiting for the database connection", ms / 1000);
  return fmt::format("timed out after {} ms waiting for the database connection", ms);
}

Result<Lease> Database::acquire() {
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  if (closed_) return std::unexpected(Error(std::string(closed_text())));
  if (held_ && holder_ == self) return std::unexpected(Error(std::string(reentry_text())));
  if (!held_ && queue_.empty()) {
    held_ = true;
    holder_ = self;
    return Lease(this);
  }

  Waiter waiter;
  waiter.thread = self;
  auto place = queue_.insert(queue_.end(), &waiter);
  const auto deadline = std::chrono::steady_clock::now() + acquire_limit_;
  waiter.wake.wait_until(lock, deadline, [&] { return waiter.granted || closed_; });
  // The holder hands over under the mutex, so `granted` is final here: a grant that raced with
  // the deadline or with close() still wins, and the holder already counts as ours.
  if (waiter.granted) return Lease(this);
  queue_.erase(place);
  if (closed_) return std::unexpected(Error(std::string(closed_text())));
  return std::unexpected(Error(timeout_text(acquire_limit_)));
}

Result<Transaction> Database::begin() {
  auto lease = acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return Transaction::begin(std::move(*lease));
}

void Database::release() noexcept {
  std::lock_guard lock(mutex_);
  if (!closed_ && !queue_.empty()) {
    // Direct hand-over to the oldest waiter: nobody arriving later can slip in between.
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->granted = true;
    holder_ = next->thread;
    next->wake.notify_one();
    return;
  }
  held_ = false;
  holder_ = std::thread::id();
  returned_.notify_all();
}

Result<void> Database::close() {
  std::unique_lock lock(mutex_);
  if (closed_) return std::unexpected(Error(std::string(disconnected_text())));
  if (held_ && holder_ == std::this_thread::get_id()) return std::unexpected(Error(std::string(reentry_text())));
  closed_ = true;
  for (Waiter* w : queue_) w->wake.notify_one();
  returned_.wait(lock, [&] { return !held_; });
  return connection_.close();
}

std::size_t Database::waiting_count() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool Database::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace utils::sqlite
