#include "entity/frame/query.hpp"

namespace entity {

void Condition::render(std::string& out, std::vector<const Value*>& values) const {
  switch (op_) {
    case Op::And:
    case Op::Or: {
      if (children_.empty()) {
        // An empty AND holds for every row, an empty OR for none.
        out += op_ == Op::And ? "1" : "0";
        return;
      }
      out += '(';
      for (std::size_t i = 0; i < children_.size(); ++i) {
        if (i) out += op_ == Op::And ? " AND " : " OR ";
        children_[i].render(out, values);
      }
      out += ')';
      return;
    }
    default:
      break;
  }
  sql::append_qualified(out, column_.table(), column_.column());
  switch (op_) {
    case Op::Eq:
      out += " = ?";
      break;
    case Op::Ne:
      out += " <> ?";
      break;
    case Op::Like:
      out += " LIKE ?";
      break;
    case Op::IsNull:
      out += " IS NULL";
      break;
    case Op::IsNotNull:
      out += " IS NOT NULL";
      break;
    case Op::In:
      out += " IN (";
      for (std::size_t i = 0; i < values_.size(); ++i) out += i ? ", ?" : "?";
      out += ')';
      break;
    default:
      break;
  }
  for (const Value& v : values_) values.push_back(&v);
}

Condition all_of(std::vector<Condition> conditions) {
  return Condition::group(Condition::Op::And, std::move(conditions));
}

Condition any_of(std::vector<Condition> conditions) {
  return Condition::group(Condition::Op::Or, std::move(conditions));
}

Condition operator&&(Condition a, Condition b) {
  std::vector<Condition> both;
  both.push_back(std::move(a));
  both.push_back(std::move(b));
  return all_of(std::move(both));
}

Condition operator||(Condition a, Condition b) {
  std::vector<Condition> both;
  both.push_back(std::move(a));
  both.push_back(std::move(b));
  return any_of(std::move(both));
}

void SelectCore::add_join(JoinKind kind, std::string_view joined, std::string_view from_table,
                          std::string_view from_column, std::string_view to_table, std::string_view to_column) {
  std::string text = kind == JoinKind::Left ? " LEFT JOIN " : " INNER JOIN ";
  text += sql::quoted(joined);
  text += " ON ";
  sql::append_qualified(text, from_table, from_column);
  text += " = ";
  sql::append_qualified(text, to_table, to_column);
  joins_.push_back(std::move(text));
}

void SelectCore::render_from(std::string& out, std::vector<const Value*>& values) const {
  out += " FROM ";
  out += sql::quoted(table_);
  for (const auto& join : joins_) out += join;
  if (!conditions_.empty()) {
    out += " WHERE ";
    for (std::size_t i = 0; i < conditions_.size(); ++i) {
      if (i) out += " AND ";
      conditions_[i].render(out, values);
    }
  }
}

std::string SelectCore::render(std::vector<const Value*>& values, std::optional<std::int64_t>& limit) const {
  std::string out = "SELECT ";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i) out += ", ";
    out += items_[i];
  }
  render_from(out, values);
  if (!orders_.empty()) {
    out += " ORDER BY ";
    for (std::size_t i = 0; i < orders_.size(); ++i) {
      if (i) out += ", ";
      sql::append_qualified(out, orders_[i].column.table(), orders_[i].column.column());
      out += orders_[i].descending ? " DESC" : " ASC";
    }
  }
  if (limit_) out += " LIMIT ?";
  limit = limit_;
  return out;
}

std::string SelectCore::render_count(std::vector<const Value*>& values) const {
  std::string out = "SELECT COUNT(*)";
  render_from(out, values);
  return out;
}

utils::Result<utils::sqlite::CachedStatement> SelectCore::prepare(utils::sqlite::Connection& connection,
                                                                  const std::string& sql,
                                                                  const std::vector<const Value*>& values,
                                                                  std::optional<std::int64_t> limit) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return statement;
  sqlite3_stmt* stmt = (*statement)->handle();
  int index = 1;
  for (const Value* value : values) {
    if (int rc = detail::bind(stmt, index++, *value); rc != SQLITE_OK)
      return std::unexpected(detail::bind_error(stmt, rc));
  }
  if (limit) {
    if (int rc = detail::bind(stmt, index, *limit); rc != SQLITE_OK)
      return std::unexpected(detail::bind_error(stmt, rc));
  }
  return statement;
}

}  // namespace entity
