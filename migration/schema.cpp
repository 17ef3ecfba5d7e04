#include "migration/schema.hpp"

#include <fmt/format.h>

namespace migration {

namespace {

using utils::sqlite::quote_identifier;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string_view action_text(ForeignKeyAction action) {
  switch (action) {
    case ForeignKeyAction::Restrict:
      return "RESTRICT";
    case ForeignKeyAction::Cascade:
      return "CASCADE";
    case ForeignKeyAction::SetNull:
      return "SET NULL";
    case ForeignKeyAction::NoAction:
      return "NO ACTION";
    case ForeignKeyAction::SetDefault:
      return "SET DEFAULT";
  }
  return "NO ACTION";
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += quote_identifier(name);
  }
  return out;
}

}  // namespace

std::string_view type_text(ColumnType type) {
  switch (type) {
    case ColumnType::Text:
      return "varchar";
    case ColumnType::Integer:
      return "integer";
    case ColumnType::SmallInteger:
      return "smallint";
    case ColumnType::Boolean:
      return "boolean";
    case ColumnType::Json:
      return "json_text";
    case ColumnType::Timestamp:
      return "timestamp_text";
    case ColumnType::TimestampWithTimeZone:
      return "timestamp_with_timezone_text";
    case ColumnType::Bytes:
      return "blob";
  }
  return "varchar";
}

// ---- Column ----

Column& Column::type(ColumnType type) {
  type_ = type;
  return *this;
}

Column& Column::not_null() {
  constraints_.emplace_back(NotNull{});
  return *this;
}

Column& Column::null() {
  constraints_.emplace_back(Null{});
  return *this;
}

Column& Column::default_value(Literal value) {
  constraints_.emplace_back(Default{std::move(value)});
  return *this;
}

Column& Column::primary_key() {
  primary_key_ = true;
  return *this;
}

Column& Column::auto_increment() {
  auto_increment_ = true;
  return *this;
}

std::string Column::render() const {
  std::string out = quote_identifier(name_);
  if (type_) {
    out += ' ';
    out += type_text(*type_);
  }
  for (const auto& constraint : constraints_) {
    out += std::visit(
        Overloaded{
            [](const NotNull&) { return std::string(" NOT NULL"); },
            [](const Null&) { return std::string(" NULL"); },
            [](const Default& d) { return " DEFAULT " + utils::sqlite::render_literal(d.value); },
        },
        constraint);
  }
  if (primary_key_) out += " PRIMARY KEY";
  if (auto_increment_) out += " AUTOINCREMENT";
  return out;
}

// ---- ForeignKey ----

ForeignKey& ForeignKey::from(std::string column) {
  columns_.push_back(std::move(column));
  return *this;
}

ForeignKey& ForeignKey::to(std::string table, std::string column) {
  referenced_table_ = std::move(table);
  referenced_columns_.push_back(std::move(column));
  return *this;
}

ForeignKey& ForeignKey::on_delete(ForeignKeyAction action) {
  on_delete_ = action;
  return *this;
}

ForeignKey& ForeignKey::on_update(ForeignKeyAction action) {
  on_update_ = action;
  return *this;
}

std::string ForeignKey::render() const {
  std::string out =
      fmt::format("FOREIGN KEY ({}) REFERENCES {} ({})", quoted_list(columns_),
                  quote_identifier(referenced_table_), quoted_list(referenced_columns_));
  if (on_delete_) out += fmt::format(" ON DELETE {}", action_text(*on_delete_));
  if (on_update_) out += fmt::format(" ON UPDATE {}", action_text(*on_update_));
  return out;
}

// ---- TableCreate ----

TableCreate& TableCreate::if_not_exists() {
  if_not_exists_ = true;
  return *this;
}

TableCreate& TableCreate::column(Column column) {
  columns_.push_back(std::move(column));
  return *this;
}

TableCreate& TableCreate::foreign_key(ForeignKey key) {
  foreign_keys_.push_back(std::move(key));
  return *this;
}

std::string TableCreate::render() const {
  std::string items;
  for (const auto& column : columns_) {
    if (!items.empty()) items += ", ";
    items += column.render();
  }
  for (const auto& key : foreign_keys_) {
    if (!items.empty()) items += ", ";
    items += key.render();
  }
  return fmt::format("CREATE TABLE {}{} ( {} )", if_not_exists_ ? "IF NOT EXISTS " : "",
                     quote_identifier(table_), items);
}

// ---- TableDrop ----

std::string TableDrop::render() const { return "DROP TABLE " + quote_identifier(table_); }

// ---- TableAlter ----

TableAlter& TableAlter::add_column(Column column) {
  options_.emplace_back(Add{std::move(column)});
  return *this;
}

TableAlter& TableAlter::drop_column(std::string column) {
  options_.emplace_back(Drop{std::move(column)});
  return *this;
}

utils::Result<std::string> TableAlter::render() const {
  if (options_.size() > 1) return utils::fail(std::string(multiple_options_text()));
  if (options_.empty())
    return utils::fail(fmt::format("no alter option given for table {}", quote_identifier(table_)));
  std::string option =
      std::visit(Overloaded{
                     [](const Add& a) { return "ADD COLUMN " + a.column.render(); },
                     [](const Drop& d) { return "DROP COLUMN " + quote_identifier(d.column); },
                 },
                 options_.front());
  return fmt::format("ALTER TABLE {} {}", quote_identifier(table_), option);
}

// ---- IndexCreate ----

IndexCreate& IndexCreate::table(std::string table) {
  table_ = std::move(table);
  return *this;
}

IndexCreate& IndexCreate::column(std::string column, std::optional<IndexOrder> order) {
  columns_.push_back({std::move(column), order});
  return *this;
}

IndexCreate& IndexCreate::unique() {
  unique_ = true;
  return *this;
}

IndexCreate& IndexCreate::if_not_exists() {
  if_not_exists_ = true;
  return *this;
}

std::string IndexCreate::render() const {
  std::string columns;
  for (const auto& indexed : columns_) {
    if (!columns.empty()) columns += ", ";
    columns += quote_identifier(indexed.column);
    if (indexed.order) columns += *indexed.order == IndexOrder::Asc ? " ASC" : " DESC";
  }
  return fmt::format("CREATE {}INDEX {}{} ON {} ({})", unique_ ? "UNIQUE " : "",
                     if_not_exists_ ? "IF NOT EXISTS " : "", quote_identifier(name_),
                     quote_identifier(table_), columns);
}

// ---- IndexDrop ----

std::string IndexDrop::render() const { return "DROP INDEX " + quote_identifier(name_); }

// ---- any statement ----

utils::Result<std::string> render(const SchemaStatement& statement) {
  return std::visit(Overloaded{
                        [](const TableAlter& s) { return s.render(); },
                        [](const Raw& s) { return utils::Result<std::string>(s.text); },
                        [](const auto& s) { return utils::Result<std::string>(s.render()); },
                    },
                    statement);
}

}  // namespace migration
