/*
 * Parses JSON text on demand, handing out one event per call without building a tree. next() is a
 * state machine: state_ says what may come at p_, and each parse step consumes its token and sets
 * the state for the following call. in_object_ and depth_ record the open containers, which
 * decides whether a comma leads to a key or to an element. Strings without escapes are views into
 * the input; others are built in scratch_, so a text must be copied if it is needed after later
 * events. The first error moves to a final state and is repeated from then on.
 */
#include "utils/json/text_source.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "utils/json/utf8.hpp"
#include "utils/utf8.hpp"

namespace utils::json {

namespace {

constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";

// Bytes a string can hold without a closer look: printable ASCII except `"` and `\`.
constexpr auto kPlainStringByte = [] {
  // Control characters and bytes from 0x80 up stay false and get a closer look in parse_string.
  // 0x7F is allowed, as JSON lets it stand unescaped.
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  table['"'] = false;
  table['\\'] = false;
  return table;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything but a hex digit; both letter cases are accepted.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Event make(EventKind kind, Position begin) {
  Event event;
  event.kind = kind;
  event.begin = begin;
  return event;
}

}  // namespace

// Keeps pointers into the caller's text and copies nothing, so the text must outlive this source
// and the views in its events.
TextSource::TextSource(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), line_start_(text.data()) {}

// The column counts bytes, not characters, and names the last byte consumed. After "[1," it is 3,
// while here() gives 4, the byte about to be read.
Position TextSource::position() const {
  if (state_ == State::failed) return error_at_;
  return {line_, static_cast<std::size_t>(p_ - line_start_)};
}

Position TextSource::here() const { return {line_, static_cast<std::size_t>(p_ - line_start_) + 1}; }

inline void TextSource::skip_whitespace() {
  while (p_ < end_) {
    const char c = *p_;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++p_;
    } else if (c == '\n') {
      ++p_;
      // The one place that counts lines. A raw newline inside a string is an error, and \r is
      // plain whitespace, so \r\n counts once.
      ++line_;
      line_start_ = p_;
    } else {
      break;
    }
  }
}

// The column is that of the last byte consumed, so callers step over the offending byte first to
// have it named. The event's text views error_, which does not change once the state is failed.
Event TextSource::fail(std::string_view message) {
  state_ = State::failed;
  error_.assign(message);
  error_at_ = {line_, static_cast<std::size_t>(p_ - line_start_)};
  Event event = make(EventKind::error, error_at_);
  event.text = error_;
  return event;
}

Event TextSource::fail_at_end(std::string_view message) {
  p_ = end_;
  return fail(message);
}

// Used for nested and top-level values alike; next() looks at depth_ to tell what may follow.
void TextSource::value_done() { state_ = State::after_value; }

Event TextSource::next() {
  switch (state_) {
    case State::failed: {
      Event event = make(EventKind::error, error_at_);
      event.text = error_;
      return event;
    }
    case State::done: return make(EventKind::end_of_input, here());

    case State::value: skip_whitespace(); return parse_value();

    // An empty object may close here. After a comma a closing brace is refused, which is why that
    // case is handled apart.
    case State::first_key:
      skip_whitespace();
      if (p_ == end_) return fail_at_end(kEofObject);
      if (*p_ == '}') return close(EventKind::end_object);
      if (*p_ == '"') return parse_string(EventKind::key);
      ++p_;
      return fail("key must be a string");

    // Takes the colon and starts the value in one call, so a key event is directly followed by its
    // value's event. Input ending before the colon is reported as an unfinished object, after it
    // as an unfinished value.
    case State::colon:
      skip_whitespace();
      if (p_ == end_) return fail_at_end(kEofObject);
      if (*p_ != ':') {
        ++p_;
        return fail("expected `:`");
      }
      ++p_;
      skip_whitespace();
      return parse_value();

    case State::first_element:
      skip_whitespace();
      if (p_ == end_) return fail_at_end(kEofList);
      if (*p_ == ']') return close(EventKind::end_array);
      return parse_value();

    case State::after_value:
      skip_whitespace();
      // No open container means the top-level value is complete, and only whitespace may remain.
      if (depth_ == 0) {
        if (p_ == end_) {
          state_ = State::done;
          return make(EventKind::end_of_input, here());
        }
        ++p_;
        return fail("trailing characters");
      }
      // The innermost open container decides between the object and the array rules.
      if (in_object_[depth_ - 1]) {
        if (p_ == end_) return fail_at_end(kEofObject);
        if (*p_ == ',') {
          ++p_;
          skip_whitespace();
          if (p_ == end_) return fail_at_end(kEofObject);
          if (*p_ == '"') return parse_string(EventKind::key);
          ++p_;
          // p_[-1] is the byte just stepped over: {"a":1,} gives "trailing comma", {"a":1,2} the
          // key message.
          return fail(p_[-1] == '}' ? "trailing comma" : "key must be a string");
        }
        if (*p_ == '}') return close(EventKind::end_object);
        ++p_;
        return fail("expected `,` or `}`");
      }
      if (p_ == end_) return fail_at_end(kEofList);
      if (*p_ == ',') {
        ++p_;
        skip_whitespace();
        if (p_ == end_) return fail_at_end(kEofList);
        // Checked before parse_value, which would report the bracket of [1,] as "expected value".
        if (*p_ == ']') {
          ++p_;
          return fail("trailing comma");
        }
        return parse_value();
      }
      if (*p_ == ']') return close(EventKind::end_array);
      ++p_;
      return fail("expected `,` or `]`");
  }
  return fail("invalid state");
}

// Expects whitespace to be skipped already. The first byte alone decides the kind of value.
Event TextSource::parse_value() {
  if (p_ == end_) return fail_at_end(kEofValue);
  switch (*p_) {
    case '{': return open(EventKind::begin_object, State::first_key);
    case '[': return open(EventKind::begin_array, State::first_element);
    case '"': return parse_string(EventKind::string);
    case 't': {
      // Built before the word is consumed, so that begin points at its first letter.
      Event event = make(EventKind::boolean, here());
      event.boolean = true;
      return parse_literal("true", event);
    }
    case 'f': return parse_literal("false", make(EventKind::boolean, here()));
    case 'n': return parse_literal("null", make(EventKind::null, here()));
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return parse_number();
    default: ++p_; return fail("expected value");
  }
}

Event TextSource::open(EventKind kind, State next_state) {
  Event event = make(kind, here());
  ++p_;
  // Checked before in_object_ is written, so the index stays in bounds. At most kMaxDepth - 1
  // containers can be open; opening one more fails at its bracket.
  if (depth_ + 1 >= kMaxDepth) return fail(kRecursionLimitText);
  in_object_[depth_] = kind == EventKind::begin_object;
  ++depth_;
  state_ = next_state;
  return event;
}

// Called only when the matching container is innermost, or was just opened, so depth_ is above 0.
// The closed container is itself a finished value of its parent.
Event TextSource::close(EventKind kind) {
  Event event = make(kind, here());
  ++p_;
  --depth_;
  value_done();
  return event;
}

// Input that ends inside the word, like "nul", is an EOF error; "nulx" is an invalid literal at
// column 4. What follows a complete word is judged by the next call, so "truex" first yields true.
Event TextSource::parse_literal(std::string_view word, Event event) {
  for (char expected : word) {
    if (p_ == end_) return fail_at_end(kEofValue);
    if (*p_ != expected) {
      ++p_;
      return fail("invalid literal");
    }
    ++p_;
  }
  value_done();
  return event;
}

// Checks the JSON grammar by hand while adding up the whole part, then picks the narrowest fitting
// kind: unsigned integer, negative integer or double.
Event TextSource::parse_number() {
  Event event = make(EventKind::unsigned_integer, here());
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return fail_at_end(kEofValue);

  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (*p_ == '0') {
    ++p_;
    // JSON has no leading zeros, so 01 is refused here, at its second digit.
    if (p_ < end_ && is_digit(*p_)) {
      ++p_;
      return fail("invalid number");
    }
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying. With 1844674407370955161 so far, a digit 5 gives exactly
      // UINT64_MAX and passes, while a 6 sets overflow. The wrapped magnitude is not used after
      // that; the scan goes on to find the end of the number.
      if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++p_;
    }
  } else {
    ++p_;
    return fail("invalid number");
  }

  // A dot or an exponent makes the number a double even if its value is whole, so 1.0 and 1e2 are
  // not integers.
  bool fractional = false;
  if (p_ < end_ && *p_ == '.') {
    fractional = true;
    ++p_;
    if (p_ == end_) return fail_at_end(kEofValue);
    if (!is_digit(*p_)) {
      ++p_;
      return fail("invalid number");
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    fractional = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_at_end(kEofValue);
    // At least one digit must follow the exponent mark and its optional sign: 1e+ followed by a
    // comma is invalid.
    if (!is_digit(*p_)) {
      ++p_;
      return fail("invalid number");
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }

  // Set ahead of the conversion; a fail() below still replaces it with the failed state.
  value_done();
  if (!fractional && !overflow) {
    if (!negative) {
      event.unsigned_integer = magnitude;
      return event;
    }
    // "-0" is the floating-point minus zero, never the integer 0.
    if (magnitude != 0 && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      event.kind = EventKind::integer;
      // The magnitude 9223372036854775808 has no positive int64 form to negate, so INT64_MIN is
      // given directly. One further, -9223372036854775809 becomes a double.
      event.integer = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                              : -static_cast<std::int64_t>(magnitude);
      return event;
    }
  }

  // Fractions, exponents and whole numbers beyond 64 bits are doubles.
  event.kind = EventKind::floating;
  double value = 0;
  // Converts the whole token again from its first byte, sign included, so digits lost to overflow
  // do not matter.
  auto result = std::from_chars(start, p_, value);
  // value is left unset in this case, so strtod decides: 1e-400 becomes 0, while 1e400 becomes
  // infinity and fails. It needs a terminated string, hence the copy.
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow too; only an overflow is an error, a tiny value is 0 or subnormal.
    value = std::strtod(std::string(start, p_).c_str(), nullptr);
    if (std::isinf(value)) return fail("number out of range");
  } else if (result.ec != std::errc() || result.ptr != p_) {
    return fail("invalid number");
  }
  event.floating = value;
  return event;
}

// Reads keys and string values alike; kind decides whether a colon or the end of a value comes
// next. p_ must be on the opening quote.
Event TextSource::parse_string(EventKind kind) {
  Event event = make(kind, here());
  ++p_;  // the opening quote
  const char* start = p_;
  const auto* uend = reinterpret_cast<const unsigned char*>(end_);

  // Fast path: no escapes, so the text is a view into the input.
  for (;;) {
    while (p_ < end_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) return fail_at_end(kEofString);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      event.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      state_ = kind == EventKind::key ? State::colon : State::after_value;
      return event;
    }
    // Leaves p_ on the backslash, so the part read so far can move to the buffer and the second
    // loop takes over there.
    if (c == '\\') break;
    if (c < 0x20) {
      ++p_;
      return fail(kControl);
    }
    std::size_t bad = 0;
    const std::size_t n = detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p_), uend, bad);
    if (n == 0) {
      // Steps over the ill-formed bytes, so the reported column is the last of them.
      p_ += bad;
      return fail("invalid UTF-8 in string");
    }
    p_ += n;
  }

  // Escapes: resolve into the scratch buffer.
  scratch_.assign(start, p_);
  for (;;) {
    // Copies a stretch of plain bytes at once instead of one by one.
    const char* run = p_;
    while (p_ < end_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
    scratch_.append(run, p_);
    if (p_ == end_) return fail_at_end(kEofString);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      // A view of scratch_, which the next string with an escape overwrites.
      event.text = scratch_;
      ++p_;
      state_ = kind == EventKind::key ? State::colon : State::after_value;
      return event;
    }
    if (c < 0x20) {
      ++p_;
      return fail(kControl);
    }
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t n = detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p_), uend, bad);
      if (n == 0) {
        p_ += bad;
        return fail("invalid UTF-8 in string");
      }
      scratch_.append(p_, n);
      p_ += n;
      continue;
    }
    // A backslash.
    ++p_;
    if (p_ == end_) return fail_at_end(kEofString);
    // Consumes the escape letter first, so an unknown one is the byte the error names.
    const char escape = *p_++;
    switch (escape) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        // Stops at the first bad digit, already stepped over, or at the end of the input, so the
        // caller can tell a wrong escape from a cut-off one.
        auto read_hex4 = [this](std::uint32_t& out) -> int {  // 1 ok, 0 bad digit, -1 end of input
          out = 0;
          for (int i = 0; i < 4; ++i) {
            if (p_ == end_) return -1;
            const int digit = hex_value(*p_++);
            if (digit < 0) return 0;
            out = out * 16 + static_cast<std::uint32_t>(digit);
          }
          return 1;
        };
        std::uint32_t cp = 0;
        int got = read_hex4(cp);
        if (got < 0) return fail_at_end(kEofString);
        if (got == 0) return fail("invalid escape");
        // A trailing surrogate is valid only after a leading one, and that pair is consumed
        // together below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // The length is tested first so that p_[0] and p_[1] stay inside the input. On failure
          // one more byte is consumed, if there is one, to place the error on it.
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            if (p_ < end_) ++p_;
            return fail("lone leading surrogate in hex escape");
          }
          p_ += 2;
          std::uint32_t low = 0;
          got = read_hex4(low);
          if (got < 0) return fail_at_end(kEofString);
          if (got == 0) return fail("invalid escape");
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utils::append_utf8(scratch_, cp);
        break;
      }
      default: return fail("invalid escape");
    }
  }
}

}  // namespace utils::json
