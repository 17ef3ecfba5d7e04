#include "service/db/database.hpp"

#include <atomic>
#include <string>
#include <string_view>

#include "utils/dirs.hpp"
#include "utils/log.hpp"

namespace service {

namespace {

constexpr std::string_view kLogTarget = "Norvik::service";

// Filled once and then only read, so get_db needs no lock. The handle is never destroyed while
// the process runs: a task still finishing at exit may reach it after close_db.
std::atomic<utils::sqlite::Database*> db_cell{nullptr};

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF have no text form.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

utils::Result<std::unique_ptr<utils::sqlite::Database>> open_database(const std::filesystem::path& home) {
  const std::filesystem::path file = home / "local.db";
  const std::string& path = file.native();
  if (!is_valid_utf8(path)) return utils::fail("the database path is not valid UTF-8");

  // The database holds every stored secret; SQLite gives its journal the same mode. A file that
  // cannot be made fails the open below, with SQLite's own text.
  (void)utils::dirs::create_private_file(file);

  // By path, never as a URI: a home holding "?" or "%41" must name exactly that directory.
  auto connection = utils::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto r = connection->busy_timeout(std::chrono::milliseconds(5000)); !r) return std::unexpected(std::move(r.error()));
  if (auto r = connection->exec("PRAGMA foreign_keys=ON"); !r) return std::unexpected(std::move(r.error()));
  // The services' pattern filters expect LIKE to respect the case of ASCII letters. The pragma
  // holds only on this connection, which therefore stays open for the whole run.
  if (auto r = connection->exec("PRAGMA case_sensitive_like=ON"); !r) return std::unexpected(std::move(r.error()));

  return std::make_unique<utils::sqlite::Database>(std::move(*connection));
}

utils::Result<void> set_db(std::unique_ptr<utils::sqlite::Database> db) {
  if (!db) return utils::fail("set_db needs an open database");
  utils::sqlite::Database* expected = nullptr;
  if (!db_cell.compare_exchange_strong(expected, db.get(), std::memory_order_acq_rel)) {
    return utils::fail("数据库已经初始化过了");
  }
  (void)db.release();  // owned by the cell from here on
  return {};
}

utils::sqlite::Database& get_db() {
  utils::sqlite::Database* db = db_cell.load(std::memory_order_acquire);
  if (!db) throw utils::Error("数据库未初始化");
  return *db;
}

utils::Result<void> close_db() {
  utils::sqlite::Database* db = db_cell.load(std::memory_order_acquire);
  if (!db) return {};
  if (auto r = db->close(); !r) return r;
  utils::log::info(kLogTarget, "数据库连接已关闭");
  return {};
}

void reset_db_for_tests() {
  std::unique_ptr<utils::sqlite::Database> owned(db_cell.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace service
