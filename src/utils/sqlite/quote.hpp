#pragma once
// The one way Norvik writes names and constant values into SQL text. Shared by the schema
// builder and the entity layer so every statement quotes alike; values that come from input are
// never rendered here, they are bound.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace utils::sqlite {

// "name" with every " doubled. Every identifier we render goes through this, keyword or not.
std::string quote_identifier(std::string_view name);

// A constant as it appears in a column default: integer in decimal, TRUE/FALSE, 'text' with every
// ' doubled, NULL, or the bare keyword CURRENT_TIMESTAMP.
class Literal {
 public:
  struct CurrentTimestamp {
    bool operator==(const CurrentTimestamp&) const = default;
  };
  struct NullValue {
    bool operator==(const NullValue&) const = default;
  };
  using Form = std::variant<NullValue, bool, std::int64_t, std::string, CurrentTimestamp>;

  static Literal null() { return Literal(NullValue{}); }
  static Literal boolean(bool value) { return Literal(value); }
  static Literal integer(std::int64_t value) { return Literal(value); }
  static Literal text(std::string_view value) { return Literal(std::string(value)); }
  static Literal current_timestamp() { return Literal(CurrentTimestamp{}); }

  const Form& form() const noexcept { return form_; }
  std::string render() const;

  bool operator==(const Literal&) const = default;

 private:
  explicit Literal(Form form) : form_(std::move(form)) {}
  Form form_;
};

std::string render_literal(const Literal& literal);

}  // namespace utils::sqlite
