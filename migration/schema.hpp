#pragma once
// Schema statements as values. A migration lists them; they become SQL text only when issued, and
// that text is exactly what SQLite keeps in its schema, so databases written by every build carry
// the same table texts. Names and constants are written through utils::sqlite's quoting.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "utils/error.hpp"
#include "utils/sqlite/quote.hpp"

namespace migration {

using utils::sqlite::Literal;

// Column kinds and the declared type each is written as.
enum class ColumnType {
  Text,                   // varchar
  Integer,                // integer
  SmallInteger,           // smallint
  Boolean,                // boolean
  Json,                   // json_text
  Timestamp,              // timestamp_text
  TimestampWithTimeZone,  // timestamp_with_timezone_text
  Bytes,                  // blob
};

std::string_view type_text(ColumnType type);

// A column definition: name, kind, then its constraints in the order they were stated. PRIMARY KEY
// and AUTOINCREMENT always come last, in that order, whenever they were stated.
class Column {
 public:
  explicit Column(std::string name) : name_(std::move(name)) {}

  Column& type(ColumnType type);
  Column& text() { return type(ColumnType::Text); }
  Column& integer() { return type(ColumnType::Integer); }
  Column& small_integer() { return type(ColumnType::SmallInteger); }
  Column& boolean() { return type(ColumnType::Boolean); }
  Column& json() { return type(ColumnType::Json); }
  Column& timestamp() { return type(ColumnType::Timestamp); }
  Column& timestamp_with_time_zone() { return type(ColumnType::TimestampWithTimeZone); }
  Column& bytes() { return type(ColumnType::Bytes); }

  Column& not_null();
  // States NULL explicitly; the column is nullable either way, but the word is kept in the text.
  Column& null();
  Column& default_value(Literal value);
  Column& primary_key();
  Column& auto_increment();

  std::string render() const;

 private:
  struct NotNull {};
  struct Null {};
  struct Default {
    Literal value;
  };
  using Constraint = std::variant<NotNull, Null, Default>;

  std::string name_;
  std::optional<ColumnType> type_;
  std::vector<Constraint> constraints_;
  bool primary_key_ = false;
  bool auto_increment_ = false;
};

enum class ForeignKeyAction { Restrict, Cascade, SetNull, NoAction, SetDefault };

// A table-level foreign key. SQLite's text carries no constraint name, so none is kept.
class ForeignKey {
 public:
  ForeignKey& from(std::string column);
  ForeignKey& to(std::string table, std::string column);
  ForeignKey& on_delete(ForeignKeyAction action);
  ForeignKey& on_update(ForeignKeyAction action);

  std::string render() const;

 private:
  std::vector<std::string> columns_;
  std::string referenced_table_;
  std::vector<std::string> referenced_columns_;
  std::optional<ForeignKeyAction> on_delete_;
  std::optional<ForeignKeyAction> on_update_;
};

class TableCreate {
 public:
  explicit TableCreate(std::string table) : table_(std::move(table)) {}

  TableCreate& if_not_exists();
  TableCreate& column(Column column);
  TableCreate& foreign_key(ForeignKey key);

  std::string render() const;

 private:
  std::string table_;
  bool if_not_exists_ = false;
  std::vector<Column> columns_;
  std::vector<ForeignKey> foreign_keys_;
};

class TableDrop {
 public:
  explicit TableDrop(std::string table) : table_(std::move(table)) {}
  std::string render() const;

 private:
  std::string table_;
};

// ALTER TABLE with its options. SQLite takes exactly one option per statement, so rendering
// refuses any other count rather than issue a text SQLite would reject or misread.
class TableAlter {
 public:
  explicit TableAlter(std::string table) : table_(std::move(table)) {}

  TableAlter& add_column(Column column);
  TableAlter& drop_column(std::string column);

  utils::Result<std::string> render() const;

  static constexpr std::string_view multiple_options_text() {
    return "Sqlite doesn't support multiple alter options";
  }

 private:
  struct Add {
    Column column;
  };
  struct Drop {
    std::string column;
  };
  std::string table_;
  std::vector<std::variant<Add, Drop>> options_;
};

enum class IndexOrder { Asc, Desc };

class IndexCreate {
 public:
  explicit IndexCreate(std::string name) : name_(std::move(name)) {}

  IndexCreate& table(std::string table);
  IndexCreate& column(std::string column, std::optional<IndexOrder> order = {});
  IndexCreate& unique();
  IndexCreate& if_not_exists();

  std::string render() const;

 private:
  struct IndexedColumn {
    std::string column;
    std::optional<IndexOrder> order;
  };
  std::string name_;
  std::string table_;
  std::vector<IndexedColumn> columns_;
  bool unique_ = false;
  bool if_not_exists_ = false;
};

class IndexDrop {
 public:
  explicit IndexDrop(std::string name) : name_(std::move(name)) {}
  std::string render() const;

 private:
  std::string name_;
};

// SQL text issued as it stands, possibly several statements; it runs as a script.
struct Raw {
  std::string text;
};

using SchemaStatement =
    std::variant<TableCreate, TableDrop, TableAlter, IndexCreate, IndexDrop, Raw>;

// The text SQLite receives for the statement.
utils::Result<std::string> render(const SchemaStatement& statement);

// Raw texts run as scripts (several statements); everything else as one prepared statement.
inline bool is_script(const SchemaStatement& statement) {
  return std::holds_alternative<Raw>(statement);
}

}  // namespace migration
