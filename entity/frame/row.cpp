/*
 * Turns single SQLite values into C++ fields and finds the result columns they come from. The
 * decode overloads take a non-NULL value with its storage class and write the field, or return a
 * plain reason; read_field in the header handles NULL and missing columns first, then wraps that
 * reason with the column's name through the error builders here. Column positions are looked up by
 * name and kept in a cache that the RowSet owns and lends to each Row it hands out, so the name
 * search is not repeated for every row.
 */
#include "entity/frame/row.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "utils/json/json.hpp"

namespace entity {

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "text";
    case Kind::U8:
      return "u8";
    case Kind::I16:
      return "i16";
    case Kind::U16:
      return "u16";
    case Kind::I32:
      return "i32";
    case Kind::U32:
      return "u32";
    case Kind::Bool:
      return "bool";
    case Kind::Json:
      return "json";
    case Kind::Timestamp:
      return "timestamp";
  }
  // Reached only by a value that has no case above; it reads as text.
  return "text";
}

namespace detail {
namespace {

std::string_view storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

// Gives only the reason, such as "expected INTEGER, found TEXT"; the caller adds the column name.
Reason wrong_storage(int type, std::string_view expected) {
  return std::unexpected(fmt::format("expected {}, found {}", expected, storage_name(type)));
}

// The stored bytes of a TEXT value, embedded NULs included.
std::string_view text_of(sqlite3_value* value) {
  // The text call must come before the size call: it may convert the value, and the byte count
  // then describes the converted text. The view points into SQLite's own memory, so callers copy
  // or parse it before the statement steps again.
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  if (!data || size <= 0) return {};
  return {data, static_cast<std::size_t>(size)};
}

template <class I>
Reason decode_integer(sqlite3_value* value, int type, I& out, std::string_view kind) {
  if (type != SQLITE_INTEGER) return wrong_storage(type, "INTEGER");
  const std::int64_t number = sqlite3_value_int64(value);
  // Checked before the narrowing cast, which would otherwise wrap: 256 read as a u8 would become 0
  // instead of failing with "integer 256 is out of range for u8".
  if (number < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
      number > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
    return std::unexpected(fmt::format("integer {} is out of range for {}", number, kind));
  }
  out = static_cast<I>(number);
  return {};
}

}  // namespace

Reason decode(sqlite3_value* value, int type, std::string& out) {
  if (type != SQLITE_TEXT) return wrong_storage(type, "TEXT");
  const std::string_view text = text_of(value);
  // A record only ever holds text that the JSON writer and the UI can carry.
  if (!utils::json::is_valid_utf8(text)) return std::unexpected(std::string("text is not valid UTF-8"));
  out.assign(text);
  return {};
}

Reason decode(sqlite3_value* value, int type, std::uint8_t& out) {
  return decode_integer(value, type, out, "u8");
}
Reason decode(sqlite3_value* value, int type, std::int16_t& out) {
  return decode_integer(value, type, out, "i16");
}
Reason decode(sqlite3_value* value, int type, std::uint16_t& out) {
  return decode_integer(value, type, out, "u16");
}
Reason decode(sqlite3_value* value, int type, std::int32_t& out) {
  return decode_integer(value, type, out, "i32");
}
Reason decode(sqlite3_value* value, int type, std::uint32_t& out) {
  return decode_integer(value, type, out, "u32");
}

Reason decode(sqlite3_value* value, int type, bool& out) {
  if (type != SQLITE_INTEGER) return wrong_storage(type, "INTEGER");
  // Any non-zero integer counts as true, so a stored 2 reads as true and is no range error.
  out = sqlite3_value_int64(value) != 0;
  return {};
}

Reason decode(sqlite3_value* value, int type, nlohmann::ordered_json& out) {
  if (type != SQLITE_TEXT) return wrong_storage(type, "TEXT");
  // The strict reader: valid UTF-8 only, and nesting refused at 128 levels, so a stored value can
  // never be too deep to write back.
  auto parsed = utils::json::from_text<nlohmann::ordered_json>(text_of(value));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  out = std::move(*parsed);
  return {};
}

// Three storage classes are accepted, each with its own conversion: text is parsed, an integer
// goes through from_db_integer, and a real is taken as a Julian day.
Reason decode(sqlite3_value* value, int type, utils::DateTime& out) {
  switch (type) {
    case SQLITE_TEXT: {
      auto parsed = utils::time::read_db_datetime_text(text_of(value));
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      out = *parsed;
      return {};
    }
    case SQLITE_INTEGER:
      out = utils::time::from_db_integer(sqlite3_value_int64(value));
      return {};
    case SQLITE_FLOAT: {
      const double julian_day = sqlite3_value_double(value);
      auto converted = utils::time::from_db_julian_day(julian_day);
      if (!converted) {
        std::string shown;
        utils::json::append_double(shown, julian_day);
        // Non-finite numbers get a fixed spelling that replaces whatever append_double wrote.
        if (std::isnan(julian_day)) shown = "NaN";
        if (std::isinf(julian_day)) shown = julian_day < 0 ? "-inf" : "inf";
        return std::unexpected(std::string(utils::time::kInvalidDatetimePrefix) + shown);
      }
      out = *converted;
      return {};
    }
    default:
      // In practice a BLOB, since read_field stops NULL earlier. Its bytes need not be UTF-8, so
      // they are made valid before they enter the message.
      return std::unexpected(std::string(utils::time::kInvalidDatetimePrefix) +
                             utils::json::to_valid_utf8(text_of(value)));
  }
}

utils::Error null_error(std::string_view prefix, std::string_view name) {
  return utils::Error(fmt::format("Type Error: A null value was encountered while decoding \"{}{}\"", prefix, name));
}

utils::Error missing_error(std::string_view prefix, std::string_view name) {
  return utils::Error(fmt::format("Query Error: no column found for name: {}{}", prefix, name));
}

utils::Error decoding_error(std::string_view prefix, std::string_view name, std::string_view reason) {
  return utils::Error(
      fmt::format("Query Error: error occurred while decoding column \"{}{}\": {}", prefix, name, reason));
}

int find_column(sqlite3_stmt* stmt, std::string_view prefix, std::string_view name) {
  const int count = sqlite3_column_count(stmt);
  for (int i = 0; i < count; ++i) {
    const char* found = sqlite3_column_name(stmt, i);
    if (!found) continue;
    std::string_view text(found);
    // Compares with prefix + name without building the joined string. The length test is
    // essential: with "A_" and "id", "A_x_id" passes both the start and end tests, but its 6
    // characters are not 4. The first match wins when names repeat.
    if (text.size() == prefix.size() + name.size() && text.starts_with(prefix) && text.ends_with(name)) return i;
  }
  return -1;
}

}  // namespace detail

// ---- Row ----

int Row::index_of(std::string_view name) const {
  if (cache_->names.empty()) {
    const int count = sqlite3_column_count(stmt_);
    cache_->names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const char* found = sqlite3_column_name(stmt_, i);
      // Names are copied because SQLite may release its own. An unnamed column still takes a slot,
      // which keeps each position equal to its column index.
      cache_->names.emplace_back(found ? found : "");
    }
  }
  for (std::size_t i = 0; i < cache_->names.size(); ++i)
    if (cache_->names[i] == name) return static_cast<int>(i);
  return -1;
}

// The returned reference lasts only until another layout is added, as the vector may then
// reallocate; Row::layout copies the indexes out at once.
const std::vector<int>& Row::columns_for(const void* model, std::string_view prefix, const std::string_view* names,
                                         std::size_t count) const {
  // A model is identified by the address it passes, and the prefix is part of the key because one
  // model can appear twice in a row under different prefixes.
  for (const auto& entry : cache_->layouts)
    if (entry.model == model && entry.prefix == prefix) return entry.columns;
  Cache::Entry entry{model, std::string(prefix), {}};
  entry.columns.reserve(count);
  // A column that is not found is stored as -1, so its absence is remembered too and read_field
  // decides whether that is an error.
  for (std::size_t i = 0; i < count; ++i) entry.columns.push_back(detail::find_column(stmt_, prefix, names[i]));
  cache_->layouts.push_back(std::move(entry));
  return cache_->layouts.back().columns;
}

// Keeps a reference only, so the statement must outlive the RowSet; nothing is stepped until
// for_each runs.
RowSet::RowSet(utils::sqlite::Statement& statement) : statement_(statement) {}

}  // namespace entity
