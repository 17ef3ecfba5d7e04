#pragma once
// SQL texts of the frame's statements and the binding of values. Every identifier goes through
// the one quoting function; every value is bound, never written into the text.
//
//   SELECT "t"."c1", "t"."c2" FROM "t"[ joins][ WHERE …][ ORDER BY "t"."c" ASC, …][ LIMIT ?]
//   SELECT COUNT(*) FROM "t"[ joins][ WHERE …]
//   INSERT INTO "t" ("c1", "c2") VALUES (?, ?)[, (?, ?)…]      or   INSERT INTO "t" DEFAULT VALUES
//   UPDATE "t" SET "c1" = ?, "c2" = ? WHERE "t"."id" = ?
//   DELETE FROM "t" WHERE "t"."id" = ?
//   SELECT … FROM "t" WHERE "t"."id" = ? LIMIT ?               (find by key)
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "entity/frame/value.hpp"
#include "utils/error.hpp"
#include "utils/time/datetime.hpp"

namespace entity::sql {

// Fields are chosen by a bit mask over declaration order (bit i = field i).
using Mask = std::uint64_t;

std::string quoted(std::string_view name);
// "t"."c"
std::string qualified(std::string_view table, std::string_view column);
void append_qualified(std::string& out, std::string_view table, std::string_view column);

// "t"."c1", "t"."c2" (the masked fields)
std::string column_list(std::string_view table, std::span<const std::string_view> names, Mask mask);

std::string insert(std::string_view table, std::span<const std::string_view> names, Mask mask, std::size_t rows);
std::string update_by_id(std::string_view table, std::span<const std::string_view> names, Mask mask);
std::string update_where(std::string_view table, std::span<const std::string_view> names, Mask mask,
                         std::string_view condition);
std::string update_by_ids(std::string_view table, std::span<const std::string_view> names, Mask mask, std::size_t ids);
std::string delete_by_id(std::string_view table);
std::string delete_where(std::string_view table, std::string_view condition);
std::string delete_by_ids(std::string_view table, std::size_t ids);
std::string delete_all(std::string_view table);
std::string find_by_key(std::string_view table, std::span<const std::string_view> names);

// A text rendered once per (model, statement, mask, rows) and kept for the process.
enum class Statement : std::uint8_t { Insert, UpdateById, DeleteById, FindByKey, DeleteByIds, UpdateByIds, DeleteAll };
const std::string& cached(const void* model, Statement statement, Mask mask, std::size_t rows,
                          const std::function<std::string()>& render);

}  // namespace entity::sql

namespace entity::detail {

// Binders of one parameter. Texts held by a record are bound without a copy: the frame clears a
// statement's bindings before the record can go. Computed texts (JSON, times) are copied.
int bind(sqlite3_stmt* stmt, int index, const std::string& value);
int bind(sqlite3_stmt* stmt, int index, std::int64_t value);
int bind(sqlite3_stmt* stmt, int index, bool value);
int bind(sqlite3_stmt* stmt, int index, const nlohmann::ordered_json& value);
int bind(sqlite3_stmt* stmt, int index, const utils::DateTime& value);
int bind_null(sqlite3_stmt* stmt, int index);
int bind(sqlite3_stmt* stmt, int index, const Value& value);

template <FieldType T>
int bind_field(sqlite3_stmt* stmt, int index, const T& value) {
  if constexpr (is_optional_field_v<T>) {
    if (!value) return bind_null(stmt, index);
    return bind_field(stmt, index, *value);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return bind(stmt, index, static_cast<std::int64_t>(value));
  } else {
    return bind(stmt, index, value);
  }
}

// The error of a failed bind, with SQLite's message.
utils::Error bind_error(sqlite3_stmt* stmt, int rc);

// The compact JSON text a JSON field is stored as: member order kept, no blanks, never throws.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace entity::detail
