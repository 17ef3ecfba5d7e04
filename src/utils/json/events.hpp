#pragma once
// Pull events: the one thing a record reader consumes.
//
// Every place a record comes from (JSON text, an already parsed ordered_json value, a YAML
// document) is turned into the same small stream of events, so there is exactly one reader with
// one set of rules and message texts. A source is responsible for syntax: it only ever produces a
// well-formed stream (keys only directly inside objects, every begin matched by its end, at most
// kMaxDepth - 1 open containers), or an error event that ends the stream.
//
// Writing a new source (e.g. over YAML events):
//   - produce begin_object, then for every member a key event followed by that member's value
//     events, then end_object; arrays likewise with begin_array / end_array;
//   - scalars: string (text), integer (negative whole numbers), unsigned_integer (whole numbers
//     >= 0), floating (anything with a fraction or exponent, or too big for 64 bits), boolean,
//     null;
//   - after the one top-level value, end_of_input (or an error event if more follows);
//   - refuse nesting at kMaxDepth levels with kRecursionLimitText;
//   - set positions if the source has them (line >= 1), else leave them {0, 0}: the reader then
//     appends no " at line L column C".
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace utils::json {

// Containers may be open at most this many levels minus one; opening the kMaxDepth-th fails.
inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::string_view kRecursionLimitText = "recursion limit exceeded";

// 1-based line and byte column; line 0 means "this source has no positions".
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool known() const { return line != 0; }
  bool operator==(const Position&) const = default;
};

enum class EventKind : std::uint8_t {
  begin_object,
  end_object,
  key,  // text = the member name, escapes resolved
  begin_array,
  end_array,
  string,            // text
  integer,           // integer (< 0)
  unsigned_integer,  // unsigned_integer
  floating,          // floating
  boolean,           // boolean
  null,
  end_of_input,
  error,  // text = the message (no position); begin = where it happened
};

struct Event {
  EventKind kind = EventKind::end_of_input;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  // Key, string or error text. Valid until the next call of next() on the same source: it may
  // point into the input or into a buffer the source reuses.
  std::string_view text;
  // Where the token starts.
  Position begin;
};

class EventSource {
 public:
  virtual ~EventSource() = default;

  // The next event. After end_of_input or an error, every further call returns the same kind.
  virtual Event next() = 0;

  // Position of the last byte consumed so far ({0, 0} when the source has none). Messages about a
  // value are reported here, i.e. just behind the value.
  virtual Position position() const = 0;
};

}  // namespace utils::json
