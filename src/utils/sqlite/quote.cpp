#include "utils/sqlite/quote.hpp"

#include <fmt/format.h>

namespace utils::sqlite {

namespace {

std::string enclose(std::string_view text, char mark) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(mark);
  for (char c : text) {
    if (c == mark) out.push_back(mark);
    out.push_back(c);
  }
  out.push_back(mark);
  return out;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string quote_identifier(std::string_view name) { return enclose(name, '"'); }

std::string Literal::render() const {
  return std::visit(Overloaded{
                        [](const NullValue&) { return std::string("NULL"); },
                        [](bool b) { return std::string(b ? "TRUE" : "FALSE"); },
                        [](std::int64_t n) { return fmt::format("{}", n); },
                        [](const std::string& s) { return enclose(s, '\''); },
                        [](const CurrentTimestamp&) { return std::string("CURRENT_TIMESTAMP"); },
                    },
                    form_);
}

std::string render_literal(const Literal& literal) { return literal.render(); }

}  // namespace utils::sqlite
