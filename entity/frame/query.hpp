#pragma once
// Selects: conditions, orderings, limits, joins along relations, and the readers that run them.
//
//   using entity::entities::env_var::Model;
//   auto rows = entity::Select<Model>()
//                   .where(entity::eq(&Model::group_id, group_id))
//                   .where(entity::like(&Model::var_name, "%" + name + "%"))
//                   .order_by(entity::asc(&Model::order))
//                   .order_by(entity::asc(&Model::created_at))
//                   .all(db);
//
// Columns are named only through member pointers; aliases and fixed expressions only through
// entity::Sql, which accepts nothing but text written in code. Values are always bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "entity/frame/executor.hpp"
#include "entity/frame/relation.hpp"
#include "entity/frame/row.hpp"
#include "entity/frame/statements.hpp"
#include "entity/frame/table.hpp"
#include "entity/frame/value.hpp"

namespace entity {

// SQL text written in our own code: an alias or a fixed expression. The consteval constructor
// makes anything but a constant (a literal) a compile error, so input can never become SQL.
class Sql {
 public:
  consteval Sql(const char* text) : text_(text) {}  // NOLINT: implicit on purpose
  constexpr std::string_view text() const noexcept { return text_; }

 private:
  std::string_view text_;
};

// A column of a declared table, made only from a member pointer (col()), so no identifier comes
// from anywhere but a declaration.
class ColumnRef {
 public:
  constexpr std::string_view table() const noexcept { return table_; }
  constexpr std::string_view column() const noexcept { return column_; }
  bool operator==(const ColumnRef&) const = default;

 private:
  template <Model M, FieldType T>
  friend constexpr ColumnRef col(T M::*member);
  friend class Condition;
  template <Model A, Model B>
  friend utils::Result<std::vector<B>> find_related(Executor, const Relation<A, B>&, const A&);
  constexpr ColumnRef() = default;
  constexpr ColumnRef(std::string_view table, std::string_view column) : table_(table), column_(column) {}

  std::string_view table_;
  std::string_view column_;
};

template <Model M, FieldType T>
constexpr ColumnRef col(T M::*member) {
  return ColumnRef(Info<M>::table, column_name(member));
}

class Condition {
 public:
  enum class Op : std::uint8_t { Eq, Ne, IsNull, IsNotNull, Like, In, And, Or };

  static Condition leaf(Op op, ColumnRef column, std::vector<Value> values = {}) {
    Condition c;
    c.op_ = op;
    c.column_ = column;
    c.values_ = std::move(values);
    return c;
  }
  static Condition group(Op op, std::vector<Condition> children) {
    Condition c;
    c.op_ = op;
    c.children_ = std::move(children);
    return c;
  }

  // Appends the text and the values to bind, in placeholder order.
  void render(std::string& out, std::vector<const Value*>& values) const;

 private:
  Op op_ = Op::And;
  ColumnRef column_;
  std::vector<Value> values_;
  std::vector<Condition> children_;
};

namespace detail {
template <FieldType T, class V>
Value condition_value(V&& value) {
  using B = base_type_t<T>;
  if constexpr (std::is_integral_v<B> && !std::is_same_v<B, bool>) {
    static_assert(std::is_integral_v<std::remove_cvref_t<V>>, "compare an integer column with an integer");
    return Value::of(static_cast<B>(value));
  } else {
    return Value::of(B(std::forward<V>(value)));
  }
}
}  // namespace detail

// "t"."c" = ?
template <Model M, FieldType T, class V>
Condition eq(T M::*member, V&& value) {
  return Condition::leaf(Condition::Op::Eq, col(member), {detail::condition_value<T>(std::forward<V>(value))});
}
// "t"."c" <> ?
template <Model M, FieldType T, class V>
Condition ne(T M::*member, V&& value) {
  return Condition::leaf(Condition::Op::Ne, col(member), {detail::condition_value<T>(std::forward<V>(value))});
}
// "t"."c" LIKE ?   (the pattern is bound; LIKE is case-sensitive on our connection)
template <Model M, FieldType T>
requires std::is_same_v<base_type_t<T>, std::string> Condition like(T M::*member, std::string pattern) {
  return Condition::leaf(Condition::Op::Like, col(member), {Value::of(std::move(pattern))});
}
template <Model M, FieldType T>
Condition is_null(T M::*member) {
  return Condition::leaf(Condition::Op::IsNull, col(member));
}
template <Model M, FieldType T>
Condition is_not_null(T M::*member) {
  return Condition::leaf(Condition::Op::IsNotNull, col(member));
}
// "t"."c" IN (?, ?, …)
template <Model M, FieldType T, class Range>
Condition in(T M::*member, const Range& values) {
  std::vector<Value> bound;
  for (const auto& v : values) bound.push_back(detail::condition_value<T>(v));
  return Condition::leaf(Condition::Op::In, col(member), std::move(bound));
}
// (a AND b AND …), (a OR b OR …)
Condition all_of(std::vector<Condition> conditions);
Condition any_of(std::vector<Condition> conditions);
Condition operator&&(Condition a, Condition b);
Condition operator||(Condition a, Condition b);

struct Order {
  ColumnRef column;
  bool descending = false;
};
template <Model M, FieldType T>
constexpr Order asc(T M::*member) {
  return {col(member), false};
}
template <Model M, FieldType T>
constexpr Order desc(T M::*member) {
  return {col(member), true};
}

enum class JoinKind : std::uint8_t { Left, Inner };

// The parts of a select that do not depend on the model.
class SelectCore {
 public:
  explicit SelectCore(std::string_view table) : table_(table) {}

  void add_item(std::string item) { items_.push_back(std::move(item)); }
  void clear_items() { items_.clear(); }
  void add_join(JoinKind kind, std::string_view joined, std::string_view from_table, std::string_view from_column,
                std::string_view to_table, std::string_view to_column);
  void add_condition(Condition condition) { conditions_.push_back(std::move(condition)); }
  void add_order(Order order) { orders_.push_back(order); }
  void set_limit(std::optional<std::int64_t> limit) { limit_ = limit; }

  // The select, and its values to bind in order (conditions, then the limit).
  std::string render(std::vector<const Value*>& values, std::optional<std::int64_t>& limit) const;
  std::string render_count(std::vector<const Value*>& values) const;

  // Prepares the rendered text on the connection and binds its values.
  static utils::Result<utils::sqlite::CachedStatement> prepare(utils::sqlite::Connection& connection,
                                                               const std::string& sql,
                                                               const std::vector<const Value*>& values,
                                                               std::optional<std::int64_t> limit);

 private:
  void render_from(std::string& out, std::vector<const Value*>& values) const;

  std::string_view table_;
  std::vector<std::string> items_;
  std::vector<std::string> joins_;
  std::vector<Condition> conditions_;
  std::vector<Order> orders_;
  std::optional<std::int64_t> limit_;
};

template <Model M>
class Select {
 public:
  // Every column of M, qualified, in declaration order.
  Select() : core_(Info<M>::table) {
    for (std::string_view name : Info<M>::names) core_.add_item(sql::qualified(Info<M>::table, name));
  }

  // Only these columns of M (the record's other fields are then absent, or fail when required).
  template <FieldType... T>
  Select& only(T M::*... members) {
    core_.clear_items();
    (core_.add_item(sql::qualified(Info<M>::table, column_name(members))), ...);
    return *this;
  }
  // A column of any table under an alias written in code.
  Select& column_as(ColumnRef column, Sql alias) {
    core_.add_item(sql::qualified(column.table(), column.column()) + " AS " + sql::quoted(alias.text()));
    return *this;
  }
  // A fixed expression written in code under an alias written in code.
  Select& expr_as(Sql expression, Sql alias) {
    core_.add_item(std::string(expression.text()) + " AS " + sql::quoted(alias.text()));
    return *this;
  }
  // Every column of T, each under the prefix followed by its column name.
  template <Model T>
  Select& columns_of(Sql prefix) {
    for (std::string_view name : Info<T>::names)
      core_.add_item(sql::qualified(Info<T>::table, name) + " AS " +
                     sql::quoted(std::string(prefix.text()) + std::string(name)));
    return *this;
  }

  // Joins the table at the other end of a relation of M (defined on either side).
  template <Model From, Model To>
  Select& join(JoinKind kind, const Relation<From, To>& relation) {
    static_assert(std::is_same_v<M, From> || std::is_same_v<M, To>, "the relation must start or end at M");
    const std::string_view joined = std::is_same_v<M, From> ? Info<To>::table : Info<From>::table;
    core_.add_join(kind, joined, Info<From>::table, relation.from_column, Info<To>::table, relation.to_column);
    return *this;
  }
  template <Model From, Model To>
  Select& left_join(const Relation<From, To>& relation) {
    return join(JoinKind::Left, relation);
  }
  template <Model From, Model To>
  Select& inner_join(const Relation<From, To>& relation) {
    return join(JoinKind::Inner, relation);
  }

  // Conditions given one by one are joined by AND.
  Select& where(Condition condition) {
    core_.add_condition(std::move(condition));
    return *this;
  }
  Select& order_by(Order order) {
    core_.add_order(order);
    return *this;
  }
  Select& limit(std::int64_t rows) {
    core_.set_limit(rows);
    return *this;
  }

  std::string sql() const {
    std::vector<const Value*> values;
    std::optional<std::int64_t> limit;
    return core_.render(values, limit);
  }

  // Walks the raw rows (for reads under a service's own aliases).
  template <class F>
  utils::Result<void> each_row(Executor executor, F&& on_row) const {
    auto hold = executor.hold();
    if (!hold) return std::unexpected(std::move(hold.error()));
    return each_row_on(hold->connection(), std::forward<F>(on_row));
  }

  // Every row as a record; one bad row fails the whole select.
  utils::Result<std::vector<M>> all(Executor executor) const {
    auto hold = executor.hold();
    if (!hold) return std::unexpected(std::move(hold.error()));
    return all_on(hold->connection());
  }

  // The first row (the select with LIMIT 1), or none.
  utils::Result<std::optional<M>> one(Executor executor) const {
    Select copy = *this;
    copy.limit(1);
    auto rows = copy.all(executor);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return std::optional<M>();
    return std::optional<M>(std::move(rows->front()));
  }

  utils::Result<std::int64_t> count(Executor executor) const {
    auto hold = executor.hold();
    if (!hold) return std::unexpected(std::move(hold.error()));
    std::vector<const Value*> values;
    const std::string text = core_.render_count(values);
    auto statement = SelectCore::prepare(hold->connection(), text, values, std::nullopt);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = (*statement)->step();
    if (!row) return std::unexpected(std::move(row.error()));
    return (*statement)->column_int64(0);
  }

  // For the frame: the same on a connection already held.
  utils::Result<std::vector<M>> all_on(utils::sqlite::Connection& connection) const {
    std::vector<const Value*> values;
    std::optional<std::int64_t> limit;
    const std::string text = core_.render(values, limit);
    auto statement = SelectCore::prepare(connection, text, values, limit);
    if (!statement) return std::unexpected(std::move(statement.error()));
    sqlite3_stmt* stmt = (*statement)->handle();
    const auto layout = RecordLayout<M>::resolve(stmt, {});
    std::vector<M> out;
    for (;;) {
      auto more = (*statement)->step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return out;
      // Read into the element itself: a record built apart and moved in costs a move of every
      // field per row. A failed row fails the select, so its part-read element never leaves.
      if (auto read = read_record_into<M>(stmt, layout, out.emplace_back()); !read)
        return std::unexpected(std::move(read.error()));
    }
  }

  template <class F>
  utils::Result<void> each_row_on(utils::sqlite::Connection& connection, F&& on_row) const {
    std::vector<const Value*> values;
    std::optional<std::int64_t> limit;
    const std::string text = core_.render(values, limit);
    auto statement = SelectCore::prepare(connection, text, values, limit);
    if (!statement) return std::unexpected(std::move(statement.error()));
    RowSet rows(**statement);
    return rows.for_each(std::forward<F>(on_row));
  }

  Select& clear_columns() {
    core_.clear_items();
    return *this;
  }

 private:
  SelectCore core_;
};

// Records of A with their related records of B along a relation of A: every column of A as
// "A_<column>", then every column of B as "B_<column>", B LEFT JOINed. A record of A with k related
// rows comes back k times, one without any once with no B. A bad A fails the select; a B that does
// not read (no related row: every B_ column NULL) is simply absent.
template <Model A, Model B>
utils::Result<std::vector<std::pair<A, std::optional<B>>>> select_with_related(Executor executor,
                                                                               const Relation<A, B>& relation,
                                                                               Select<A> query = {}) {
  query.clear_columns();
  query.template columns_of<A>("A_");
  query.left_join(relation);
  query.template columns_of<B>("B_");
  std::vector<std::pair<A, std::optional<B>>> out;
  auto walked = query.each_row(executor, [&](const Row& row) -> utils::Result<void> {
    auto first = row.record<A>("A_");
    if (!first) return std::unexpected(std::move(first.error()));
    out.emplace_back(std::move(*first), row.optional_record<B>("B_"));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

// The rows of B related to one record of A: B INNER JOIN A along the relation, restricted to the
// record's own value of the relation's column, read with the plain row reader.
template <Model A, Model B>
utils::Result<std::vector<B>> find_related(Executor executor, const Relation<A, B>& relation, const A& record) {
  std::optional<Value> key;
  Info<A>::for_each([&](auto, const auto& column) {
    if (column.name == relation.from_column) key = Value::of(record.*(column.member));
  });
  if (!key) return utils::fail("the relation's column is not a field of the record");
  Select<B> query;
  query.inner_join(relation);
  query.where(Condition::leaf(Condition::Op::Eq, ColumnRef(Info<A>::table, relation.from_column), {std::move(*key)}));
  return query.all(executor);
}

}  // namespace entity
