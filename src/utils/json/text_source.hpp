#pragma once
// Strict JSON text as pull events.
//
// Strict means RFC 8259 and nothing more: no comments, no trailing commas, no single quotes, no
// NaN/Infinity, no leading zeros, no control characters inside strings, valid UTF-8 only and no
// lone surrogates in \u escapes. Strings without escapes are handed out as views into the input,
// so reading allocates only where escapes have to be resolved.
//
// The text must outlive the source.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/json/events.hpp"

namespace utils::json {

class TextSource final : public EventSource {
 public:
  explicit TextSource(std::string_view text);

  Event next() override;
  Position position() const override;

  // Bytes of the input consumed so far: just behind the last event's token. Lets a caller cut a
  // member's value out of the text once the source has checked it.
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

 private:
  enum class State : std::uint8_t {
    value,            // a value must come next (top level, after ':' or ',' in an array)
    first_key,        // just after '{': a key or '}'
    colon,            // after a key: ':' then a value
    first_element,    // just after '[': a value or ']'
    after_value,      // ',' or the end of the enclosing container (or of the input)
    done,             // end_of_input reported
    failed,
  };

  Event parse_value();
  Event parse_string(EventKind kind);
  Event parse_number();
  Event parse_literal(std::string_view word, Event event);
  Event open(EventKind kind, State next_state);
  Event close(EventKind kind);
  Event fail(std::string_view message);       // at the byte just consumed
  Event fail_at_end(std::string_view message);  // at the end of the input
  void skip_whitespace();
  void value_done();
  Position here() const;  // where the next byte starts

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* line_start_;
  std::size_t line_ = 1;
  State state_ = State::value;
  std::size_t depth_ = 0;
  std::array<bool, kMaxDepth> in_object_{};  // per open container: object or array
  std::string scratch_;                      // strings with escapes, resolved
  std::string error_;
  Position error_at_;
};

}  // namespace utils::json
