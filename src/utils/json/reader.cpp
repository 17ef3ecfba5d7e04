/*
 * Turns a stream of JSON events into checked values and records, keeping the first failure as one
 * finished message. Reader pulls events from its source one at a time, and each read step takes
 * the event that opens its value and consumes up to that value's end, so steps can nest. The
 * record functions in detail drive the same Reader through a table of keys and a type-erased
 * callback, which keeps them free of the record's type. Control flows back as a bool: once a step
 * fails, failed_ is set and next() hands out error events without touching the source again, so
 * loops unwind.
 */
#include "utils/json/reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "utils/json/kinds.hpp"
#include "utils/json/record.hpp"
#include "utils/json/utf8.hpp"

namespace utils::json {

Reader::Reader(EventSource& source, ReadOptions options) : source_(source), options_(options) {}

// After a failure the source is left alone and the stored message is repeated as an error event.
// Its text is a view of error_, so it lives as long as this reader.
Event Reader::next() {
  if (failed_) {
    Event stopped;
    stopped.kind = EventKind::error;
    stopped.text = error_;
    return stopped;
  }
  Event event = source_.next();
  // The text is copied because the source owns it. The returned event still carries the bare
  // message; the version with the position is in error().
  if (event.kind == EventKind::error) fail_at(std::string(event.text), event.begin);
  return event;
}

// The failed_ test comes first so that a follow-up error cannot replace the root cause. Always
// returns false, also when the message is dropped.
bool Reader::fail_at(std::string message, Position where) {
  if (failed_) return false;
  failed_ = true;
  error_ = std::move(message);
  if (options_.with_positions && where.known()) fmt::format_to(std::back_inserter(error_), " at line {} column {}", where.line, where.column);
  return false;
}

bool Reader::fail(std::string message) { return fail_at(std::move(message), source_.position()); }

// Describe the event before fetching another one: found.text may be a view into a buffer that the
// source reuses.
bool Reader::fail_type(const Event& found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

bool Reader::fail_value(const Event& found, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

bool Reader::skip(const Event& first) {
  // A scalar is complete in its single event, so nothing is left to consume.
  if (first.kind != EventKind::begin_object && first.kind != EventKind::begin_array) return ok();
  // Counts open containers. For [[1],2] it goes 1, 2, back to 1 at the inner bracket and 0 at the
  // outer one. Keys and scalars do not change it, and the source has already matched bracket
  // kinds.
  std::size_t open = 1;
  while (open > 0) {
    Event event = next();
    switch (event.kind) {
      case EventKind::begin_object:
      case EventKind::begin_array: ++open; break;
      case EventKind::end_object:
      case EventKind::end_array: --open; break;
      case EventKind::error:
      case EventKind::end_of_input: return false;
      default: break;
    }
  }
  return true;
}

// Recurses once per nesting level; with a TextSource the depth is bounded by kMaxDepth. On false,
// out may hold a half-built tree.
bool Reader::read_tree(const Event& first, nlohmann::ordered_json& out) {
  switch (first.kind) {
    case EventKind::begin_object: {
      out = nlohmann::ordered_json::object();
      for (;;) {
        Event key = next();
        if (key.kind == EventKind::end_object) return true;
        // An error event also lands here. ok() is then false and the first failure stays as it is.
        if (key.kind != EventKind::key) return ok() && fail("key must be a string");
        // Copied before next(), because reading the value may overwrite the buffer behind
        // key.text.
        std::string name(key.text);
        Event value = next();
        if (!ok()) return false;
        nlohmann::ordered_json member;
        if (!read_tree(value, member)) return false;
        // operator[] finds an existing member by name, so a repeat assigns in place instead of
        // adding a second entry.
        out[name] = std::move(member);
      }
    }
    case EventKind::begin_array: {
      out = nlohmann::ordered_json::array();
      for (;;) {
        Event element = next();
        if (element.kind == EventKind::end_array) return true;
        if (!ok()) return false;
        nlohmann::ordered_json item;
        if (!read_tree(element, item)) return false;
        out.push_back(std::move(item));
      }
    }
    case EventKind::string: out = std::string(first.text); return true;
    case EventKind::integer: out = first.integer; return true;
    case EventKind::unsigned_integer: out = first.unsigned_integer; return true;
    case EventKind::floating: out = first.floating; return true;
    case EventKind::boolean: out = first.boolean; return true;
    case EventKind::null: out = nullptr; return true;
    // Reached for events that do not start a value, such as the end of the input.
    default: return fail_type(first, "any valid JSON value");
  }
}

bool Reader::expect_end() {
  Event event = next();
  if (event.kind == EventKind::end_of_input) return true;
  if (!ok()) return false;
  // TextSource reports text after the value as its own error, which the test above catches. This
  // covers a source that delivers another ordinary event instead.
  return fail_at("trailing characters", event.begin);
}

std::string describe(const Event& found) {
  std::string out;
  switch (found.kind) {
    case EventKind::string:
      out = "string ";
      append_quoted(out, found.text);
      break;
    case EventKind::integer: out = fmt::format("integer `{}`", found.integer); break;
    case EventKind::unsigned_integer: out = fmt::format("integer `{}`", found.unsigned_integer); break;
    case EventKind::floating:
      out = "floating point `";
      // Keeps a whole double apart from an integer in messages: 1.0 is shown as 1.0, not 1.
      append_double(out, found.floating);
      out += '`';
      break;
    case EventKind::boolean: out = found.boolean ? "boolean `true`" : "boolean `false`"; break;
    case EventKind::null: out = "null"; break;
    case EventKind::begin_object: out = "map"; break;
    case EventKind::begin_array: out = "sequence"; break;
    default: out = "end of input"; break;
  }
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t n = detail::utf8_sequence(p, end, bad);
      // Ill-formed bytes become U+FFFD, and bad tells how many of them to step over, so the output
      // stays valid UTF-8.
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        p += bad;
      } else {
        // What the writer escapes is not shown raw here either: a message or log line with an
        // invisible mark or a C1 control in it reads as something else (0x9B starts a terminal
        // escape sequence).
        if (const std::uint32_t cp = detail::escaped_code_point(p, n); cp != 0)
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", cp);
        else
          out.append(reinterpret_cast<const char*>(p), n);
        p += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
    ++p;
  }
  out += '"';
}

void append_double(std::string& out, double value) {
  // The longest shortest-form double takes 24 characters, such as -2.2250738585072014e-308, so
  // to_chars has room and its error code needs no check.
  std::array<char, 32> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  out += text;
  // Adds ".0" to bare digits, turning 1 into 1.0. The letters n and i keep the suffix off "nan"
  // and "inf".
  if (text.find_first_of(".eEni") == std::string_view::npos) out += ".0";
}

namespace detail {

// Only the lower bound is tested for integer events, since sources use that kind for negative
// numbers. Larger values are compared as unsigned, so 9223372036854775808 is rejected instead of
// wrapping to a negative number. max must not be negative.
bool read_signed(Reader& reader, const Event& first, std::int64_t min, std::int64_t max, std::string_view expected,
                 std::int64_t& out) {
  switch (first.kind) {
    case EventKind::integer:
      if (first.integer < min) return reader.fail_value(first, expected);
      out = first.integer;
      return true;
    case EventKind::unsigned_integer:
      if (first.unsigned_integer > static_cast<std::uint64_t>(max)) return reader.fail_value(first, expected);
      out = static_cast<std::int64_t>(first.unsigned_integer);
      return true;
    default: return reader.fail_type(first, expected);
  }
}

// The sign is tested before the cast; otherwise -1 would turn into 18446744073709551615 and pass
// for a 64-bit max.
bool read_unsigned(Reader& reader, const Event& first, std::uint64_t max, std::string_view expected,
                   std::uint64_t& out) {
  switch (first.kind) {
    case EventKind::integer:
      // Sources hand out whole numbers >= 0 as unsigned_integer; accept the other spelling anyway.
      if (first.integer < 0 || static_cast<std::uint64_t>(first.integer) > max) return reader.fail_value(first, expected);
      out = static_cast<std::uint64_t>(first.integer);
      return true;
    case EventKind::unsigned_integer:
      if (first.unsigned_integer > max) return reader.fail_value(first, expected);
      out = first.unsigned_integer;
      return true;
    default: return reader.fail_type(first, expected);
  }
}

namespace {

// Keys usually arrive in declared order, so the field after the last one matched is tried first.
std::size_t find_field(const RecordShape& shape, std::string_view key, std::size_t hint) {
  // hint equals shape.size once the last field has matched, hence the bound check.
  if (hint < shape.size && shape.keys[hint] == key) return hint;
  for (std::size_t i = 0; i < shape.size; ++i)
    if (shape.keys[i] == key) return i;
  // One past the last index stands for an undeclared key.
  return shape.size;
}

bool read_object(Reader& reader, const RecordShape& shape, void* record, ErasedReadFn read) {
  // Up to 256 fields are tracked on the stack; the vector is filled only for larger records.
  std::array<bool, 256> seen_small{};
  std::vector<bool> seen_large;
  const bool small = shape.size <= seen_small.size();
  if (!small) seen_large.assign(shape.size, false);
  auto seen = [&](std::size_t i) -> bool { return small ? seen_small[i] : static_cast<bool>(seen_large[i]); };
  auto mark = [&](std::size_t i) {
    if (small)
      seen_small[i] = true;
    else
      seen_large[i] = true;
  };

  std::size_t hint = 0;
  for (;;) {
    Event key = reader.next();
    if (key.kind == EventKind::end_object) break;
    if (key.kind != EventKind::key) return reader.ok() && reader.fail("key must be a string");
    // Looked up before the value is fetched, because key.text may not survive the next event. From
    // here on only the index is used.
    const std::size_t index = find_field(shape, key.text, hint);
    // A repeat is reported at its key, before its value is looked at.
    if (index < shape.size && seen(index))
      return reader.fail(fmt::format("duplicate field `{}`", shape.keys[index]));
    Event value = reader.next();
    if (!reader.ok()) return false;
    // An undeclared key leaves hint alone, so the next declared key is still found at the first
    // try.
    if (index == shape.size) {
      if (!reader.skip(value)) return false;
      continue;
    }
    // Marks the key as present whatever its value is, so an explicit null counts as given.
    mark(index);
    hint = index + 1;
    if (!read(reader, value, record, index)) return false;
  }
  // Runs after the object has closed, as keys may come in any order. An absent optional field
  // keeps the value the record already had.
  for (std::size_t i = 0; i < shape.size; ++i)
    if (shape.required[i] && !seen(i)) return reader.fail(fmt::format("missing field `{}`", shape.keys[i]));
  return true;
}

bool read_array(Reader& reader, const RecordShape& shape, void* record, ErasedReadFn read) {
  // At an early end, i is the number of elements read: [80] for a two-field record reports length
  // 1. Optional fields need an element too, null included.
  for (std::size_t i = 0; i < shape.size; ++i) {
    Event value = reader.next();
    if (value.kind == EventKind::end_array)
      return reader.fail(
          fmt::format("invalid length {}, expected struct {} with {} elements", i, shape.name, shape.size));
    if (!reader.ok()) return false;
    if (!read(reader, value, record, i)) return false;
  }
  Event extra = reader.next();
  if (extra.kind == EventKind::end_array) return true;
  if (!reader.ok()) return false;
  if (reader.options().long_array == LongArray::trailing_characters)
    return reader.fail_at("trailing characters", extra.begin);
  // Counts the surplus by skipping it: with two fields, [80,24,1,2] goes to 3, then 4, and reports
  // 4. A syntax error among the extra elements is reported instead of the length.
  std::size_t length = shape.size;
  for (;;) {
    ++length;
    if (!reader.skip(extra)) return false;
    extra = reader.next();
    if (extra.kind == EventKind::end_array) break;
    if (!reader.ok()) return false;
  }
  return reader.fail(fmt::format("invalid length {}, expected fewer elements in array", length));
}

}  // namespace

// record must point to the type that read casts it back to. Fields are filled as they arrive, so
// after false the record may be partly written.
bool read_record(Reader& reader, const Event& first, const RecordShape& shape, void* record, ErasedReadFn read) {
  switch (first.kind) {
    case EventKind::begin_object: return read_object(reader, shape, record, read);
    case EventKind::begin_array: return read_array(reader, shape, record, read);
    default: return reader.fail_type(first, fmt::format("struct {}", shape.name));
  }
}

}  // namespace detail
}  // namespace utils::json
