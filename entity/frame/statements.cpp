#include "entity/frame/statements.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "utils/sqlite/quote.hpp"

namespace entity::sql {
namespace {

void append_placeholders(std::string& out, std::size_t count) {
  out += '(';
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  out += ')';
}

void append_assignments(std::string& out, std::span<const std::string_view> names, Mask mask) {
  bool first = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!(mask >> i & 1)) continue;
    if (!first) out += ", ";
    first = false;
    out += quoted(names[i]);
    out += " = ?";
  }
}

std::size_t count_bits(Mask mask) {
  std::size_t n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

}  // namespace

std::string quoted(std::string_view name) { return utils::sqlite::quote_identifier(name); }

void append_qualified(std::string& out, std::string_view table, std::string_view column) {
  out += quoted(table);
  out += '.';
  out += quoted(column);
}

std::string qualified(std::string_view table, std::string_view column) {
  std::string out;
  append_qualified(out, table, column);
  return out;
}

std::string column_list(std::string_view table, std::span<const std::string_view> names, Mask mask) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!(mask >> i & 1)) continue;
    if (!out.empty()) out += ", ";
    append_qualified(out, table, names[i]);
  }
  return out;
}

std::string insert(std::string_view table, std::span<const std::string_view> names, Mask mask, std::size_t rows) {
  std::string out = "INSERT INTO " + quoted(table);
  if (mask == 0) return out + " DEFAULT VALUES";
  out += " (";
  bool first = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!(mask >> i & 1)) continue;
    if (!first) out += ", ";
    first = false;
    out += quoted(names[i]);
  }
  out += ") VALUES ";
  const std::size_t columns = count_bits(mask);
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) out += ", ";
    append_placeholders(out, columns);
  }
  return out;
}

std::string update_by_id(std::string_view table, std::span<const std::string_view> names, Mask mask) {
  std::string out = "UPDATE " + quoted(table) + " SET ";
  append_assignments(out, names, mask);
  out += " WHERE ";
  append_qualified(out, table, "id");
  out += " = ?";
  return out;
}

std::string update_where(std::string_view table, std::span<const std::string_view> names, Mask mask,
                         std::string_view condition) {
  std::string out = "UPDATE " + quoted(table) + " SET ";
  append_assignments(out, names, mask);
  out += " WHERE ";
  out += condition;
  return out;
}

std::string update_by_ids(std::string_view table, std::span<const std::string_view> names, Mask mask, std::size_t ids) {
  std::string out = "UPDATE " + quoted(table) + " SET ";
  append_assignments(out, names, mask);
  out += " WHERE ";
  append_qualified(out, table, "id");
  out += " IN ";
  append_placeholders(out, ids);
  return out;
}

std::string delete_by_id(std::string_view table) {
  std::string out = "DELETE FROM " + quoted(table) + " WHERE ";
  append_qualified(out, table, "id");
  out += " = ?";
  return out;
}

std::string delete_where(std::string_view table, std::string_view condition) {
  std::string out = "DELETE FROM " + quoted(table) + " WHERE ";
  out += condition;
  return out;
}

std::string delete_by_ids(std::string_view table, std::size_t ids) {
  std::string out = "DELETE FROM " + quoted(table) + " WHERE ";
  append_qualified(out, table, "id");
  out += " IN ";
  append_placeholders(out, ids);
  return out;
}

std::string delete_all(std::string_view table) { return "DELETE FROM " + quoted(table); }

std::string find_by_key(std::string_view table, std::span<const std::string_view> names) {
  const Mask all = names.size() >= 64 ? ~Mask{0} : (Mask{1} << names.size()) - 1;
  std::string out = "SELECT " + column_list(table, names, all) + " FROM " + quoted(table) + " WHERE ";
  append_qualified(out, table, "id");
  out += " = ? LIMIT ?";
  return out;
}

const std::string& cached(const void* model, Statement statement, Mask mask, std::size_t rows,
                          const std::function<std::string()>& render) {
  using Key = std::tuple<const void*, Statement, Mask, std::size_t>;
  static std::mutex mutex;
  // Node-based, so a returned reference stays valid while other texts are added.
  static std::map<Key, std::string> texts;
  const Key key{model, statement, mask, rows};
  std::lock_guard lock(mutex);
  auto found = texts.find(key);
  if (found == texts.end()) found = texts.emplace(key, render()).first;
  return found->second;
}

}  // namespace entity::sql

namespace entity::detail {

int bind(sqlite3_stmt* stmt, int index, const std::string& value) {
  return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int bind(sqlite3_stmt* stmt, int index, std::int64_t value) { return sqlite3_bind_int64(stmt, index, value); }

int bind(sqlite3_stmt* stmt, int index, bool value) { return sqlite3_bind_int(stmt, index, value ? 1 : 0); }

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int bind(sqlite3_stmt* stmt, int index, const nlohmann::ordered_json& value) {
  const std::string text = json_text(value);
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bind(sqlite3_stmt* stmt, int index, const utils::DateTime& value) {
  const std::string text = utils::time::format_db(value);
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bind_null(sqlite3_stmt* stmt, int index) { return sqlite3_bind_null(stmt, index); }

int bind(sqlite3_stmt* stmt, int index, const Value& value) {
  return std::visit(
      [&](const auto& v) -> int {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>)
          return bind_null(stmt, index);
        else
          return bind(stmt, index, v);
      },
      value.data());
}

utils::Error bind_error(sqlite3_stmt* stmt, int rc) {
  sqlite3* db = sqlite3_db_handle(stmt);
  return utils::Error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc & 0xff);
}

}  // namespace entity::detail
