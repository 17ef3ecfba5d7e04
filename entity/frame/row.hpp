#pragma once
// Reading result rows into records.
//
// Each field is looked up by name: the column prefix (empty for a plain select, "A_"/"B_" in a
// two-table select) followed by its column name. Names are resolved to column indexes once per
// statement, not per row. A required field fails on NULL, on a missing column and on a stored
// value that does not fit its kind; an optional one is absent for NULL or a missing column and
// fails on a misfit. No partial record is ever returned.
//
// Errors (utils::Error, no SQLite code):
//   Type Error: A null value was encountered while decoding "<name>"
//   Query Error: no column found for name: <name>
//   Query Error: error occurred while decoding column "<name>": <reason>
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/frame/kinds.hpp"
#include "entity/frame/table.hpp"
#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"
#include "utils/time/datetime.hpp"

namespace entity {

namespace detail {

// Decoders of one stored value that is not NULL; a misfit gives its reason. `value` is the column's
// value as sqlite3_column_value gave it and `type` its storage class: every sqlite3_column_* call
// takes the connection's mutex, which shows on reads of many rows, so each column is asked once
// and its value read through sqlite3_value_*. That is sound because a statement is only ever
// stepped under its connection's lease, which no other thread holds meanwhile.
using Reason = std::expected<void, std::string>;
Reason decode(sqlite3_value* value, int type, std::string& out);
Reason decode(sqlite3_value* value, int type, std::uint8_t& out);
Reason decode(sqlite3_value* value, int type, std::int16_t& out);
Reason decode(sqlite3_value* value, int type, std::uint16_t& out);
Reason decode(sqlite3_value* value, int type, std::int32_t& out);
Reason decode(sqlite3_value* value, int type, std::uint32_t& out);
Reason decode(sqlite3_value* value, int type, bool& out);
Reason decode(sqlite3_value* value, int type, nlohmann::ordered_json& out);
Reason decode(sqlite3_value* value, int type, utils::DateTime& out);

utils::Error null_error(std::string_view prefix, std::string_view name);
utils::Error missing_error(std::string_view prefix, std::string_view name);
utils::Error decoding_error(std::string_view prefix, std::string_view name, std::string_view reason);

// Index of the column named prefix + name in the statement's result, or -1.
int find_column(sqlite3_stmt* stmt, std::string_view prefix, std::string_view name);

// One field: `column` is its index in the row, -1 when the row has no such column.
template <FieldType T>
utils::Result<void> read_field(sqlite3_stmt* stmt, int column, std::string_view prefix, std::string_view name, T& out) {
  if constexpr (is_optional_field_v<T>) {
    sqlite3_value* value = column < 0 ? nullptr : sqlite3_column_value(stmt, column);
    const int type = value ? sqlite3_value_type(value) : SQLITE_NULL;
    if (type == SQLITE_NULL) {
      out.reset();
      return {};
    }
    auto& field = out.emplace();
    if (auto r = decode(value, type, field); !r) return std::unexpected(decoding_error(prefix, name, r.error()));
    return {};
  } else {
    if (column < 0) return std::unexpected(missing_error(prefix, name));
    sqlite3_value* value = sqlite3_column_value(stmt, column);
    const int type = value ? sqlite3_value_type(value) : SQLITE_NULL;
    if (type == SQLITE_NULL) return std::unexpected(null_error(prefix, name));
    if (auto r = decode(value, type, out); !r) return std::unexpected(decoding_error(prefix, name, r.error()));
    return {};
  }
}

}  // namespace detail

// Where each field of M sits in one statement's result, for one prefix.
template <Model M>
struct RecordLayout {
  std::string prefix;
  std::array<int, Info<M>::size> columns{};

  static RecordLayout resolve(sqlite3_stmt* stmt, std::string_view prefix) {
    RecordLayout layout;
    layout.prefix = std::string(prefix);
    for (std::size_t i = 0; i < Info<M>::size; ++i)
      layout.columns[i] = detail::find_column(stmt, prefix, Info<M>::names[i]);
    return layout;
  }
};

// The row reader in place: every field of `record` set from the current row of `stmt` (an absent
// optional field reset). On an error the record is left part-read and must be dropped; readers of
// many rows read straight into their result this way instead of moving each record in.
template <Model M>
utils::Result<void> read_record_into(sqlite3_stmt* stmt, const RecordLayout<M>& layout, M& record) {
  utils::Result<void> status;
  Info<M>::for_each([&](auto index, const auto& column) {
    if (!status) return;
    if (auto r = detail::read_field(stmt, layout.columns[index], layout.prefix, column.name, record.*(column.member));
        !r)
      status = std::move(r);
  });
  return status;
}

// The row reader: the current row of `stmt` as a record.
template <Model M>
utils::Result<M> read_record(sqlite3_stmt* stmt, const RecordLayout<M>& layout) {
  M record{};
  if (auto read = read_record_into<M>(stmt, layout, record); !read) return std::unexpected(std::move(read.error()));
  return record;
}

// The optional row reader: any error gives no record.
template <Model M>
std::optional<M> read_optional_record(sqlite3_stmt* stmt, const RecordLayout<M>& layout) {
  auto record = read_record<M>(stmt, layout);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// The current row of a statement, for reads by name: a service's own aliases ("session_ip"), and
// records under a prefix. Indexes are resolved once per statement through the RowSet it belongs to.
class Row {
 public:
  // A typed read by name with the row reader's errors.
  template <FieldType T>
  utils::Result<T> get(std::string_view name) const {
    T out{};
    if (auto r = detail::read_field(stmt_, index_of(name), {}, name, out); !r)
      return std::unexpected(std::move(r.error()));
    return out;
  }

  // The index of a result column by name, or -1 when there is none. Reads of many rows find their
  // columns once this way and then read by index.
  int column_index(std::string_view name) const { return index_of(name); }

  // A typed read of the column at `column` (from column_index), with the errors of get(name);
  // `name` is the column's name for them.
  template <FieldType T>
  utils::Result<T> get_at(int column, std::string_view name) const {
    T out{};
    if (auto r = detail::read_field(stmt_, column, {}, name, out); !r) return std::unexpected(std::move(r.error()));
    return out;
  }

  template <Model M>
  utils::Result<M> record(std::string_view prefix = {}) const {
    return read_record<M>(stmt_, layout<M>(prefix));
  }

  template <Model M>
  std::optional<M> optional_record(std::string_view prefix) const {
    return read_optional_record<M>(stmt_, layout<M>(prefix));
  }

  sqlite3_stmt* handle() const noexcept { return stmt_; }

 private:
  friend class RowSet;
  struct Cache {
    std::vector<std::string> names;
    // Layouts by (model, prefix), made on first use.
    struct Entry {
      const void* model;
      std::string prefix;
      std::vector<int> columns;
    };
    std::vector<Entry> layouts;
  };

  Row(sqlite3_stmt* stmt, Cache* cache) : stmt_(stmt), cache_(cache) {}
  int index_of(std::string_view name) const;
  const std::vector<int>& columns_for(const void* model, std::string_view prefix, const std::string_view* names,
                                      std::size_t count) const;

  template <Model M>
  RecordLayout<M> layout(std::string_view prefix) const {
    const auto& columns = columns_for(&Info<M>::decl, prefix, Info<M>::names.data(), Info<M>::size);
    RecordLayout<M> out;
    out.prefix = std::string(prefix);
    for (std::size_t i = 0; i < Info<M>::size; ++i) out.columns[i] = columns[i];
    return out;
  }

  sqlite3_stmt* stmt_;
  Cache* cache_;
};

// Steps a statement and hands each row to a callback; the first error (stepping or the
// callback's) ends the walk and is returned.
class RowSet {
 public:
  explicit RowSet(utils::sqlite::Statement& statement);
  template <class F>
  utils::Result<void> for_each(F&& on_row) {
    for (;;) {
      auto more = statement_.step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      if (auto r = on_row(Row(statement_.handle(), &cache_)); !r) return r;
    }
  }

 private:
  utils::sqlite::Statement& statement_;
  Row::Cache cache_;
};

}  // namespace entity
