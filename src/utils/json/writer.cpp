/*
 * Writes JSON through two back ends that take the same calls. TextWriter appends to the caller's
 * string and needs one flag to place commas; ValueWriter grows a tree and keeps a stack of
 * pointers to its open containers. In both, text given to key() and string() has bad UTF-8
 * replaced, and doubles that are not finite become null. The caller must pair each begin with its
 * end and call key() before each value in an object, since neither writer checks this.
 */
#include "utils/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "utils/json/reader.hpp"
#include "utils/json/utf8.hpp"

namespace utils::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes written as they are: printable ASCII (DEL and '/' included) except `"` and `\`.
constexpr auto kRawByte = [] {
  std::array<bool, 256> table{};
  // Controls and bytes from 0x80 up stay false, so a raw run stops at each byte that needs a
  // decision.
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  table['"'] = false;
  table['\\'] = false;
  return table;
}();

template <class Int>
void append_integer(std::string& out, Int value) {
  // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters,
  // so to_chars cannot run out of room and its error code is not looked at.
  std::array<char, 24> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, WriteOptions) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the text as it is, at once: a long text (a terminal's output) written run by run
  // would otherwise be copied again each time the string grows.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // The run is empty when two special characters follow each other; the append then adds
    // nothing.
    const auto* run = p;
    while (p < end && kRawByte[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++p;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = detail::utf8_sequence(p, end, bad);
    if (n == 0) {
      out += kReplacement;
      // bad is at least 1, so the loop moves forward. For E2 80 followed by 'A' it is 2: one
      // U+FFFD is written and 'A' is read again as ordinary text.
      p += bad;
      continue;
    }
    if (const std::uint32_t cp = detail::escaped_code_point(p, n); cp != 0) {
      out += "\\u";
      // Each code point returned by escaped_code_point() fits in 16 bits, so four digits do:
      // 0x2028 gives 2, 0, 2, 8 for shifts 12, 8, 4, 0.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
  out += '"';
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = detail::utf8_sequence(p, end, bad);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  // Only a first guess at the size: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = detail::utf8_sequence(p, end, bad);
    if (n == 0) {
      out += kReplacement;
      p += bad;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

// ---- TextWriter ----

TextWriter::TextWriter(std::string& out, WriteOptions options) : out_(out), options_(options) {}

// Called before each key, value or opening bracket. One flag serves all nesting levels, because
// opening a container or writing a key clears it and finishing any value sets it. In [1,{"a":2}]
// the comma comes from begin_object(), and the 2 gets none because key() has just cleared the
// flag.
void TextWriter::separate() {
  if (need_comma_) out_ += ',';
}

void TextWriter::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}

void TextWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name, options_);
  out_ += ':';
  need_comma_ = false;
}

// Does not call separate(), which would leave a comma before the bracket. The flag is set because
// the closed object is now a finished value of its parent.
void TextWriter::end_object() {
  out_ += '}';
  need_comma_ = true;
}

void TextWriter::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}

void TextWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void TextWriter::string(std::string_view text) {
  separate();
  append_json_string(out_, text, options_);
  need_comma_ = true;
}

void TextWriter::integer(std::int64_t value) {
  separate();
  append_integer(out_, value);
  need_comma_ = true;
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  separate();
  append_integer(out_, value);
  need_comma_ = true;
}

void TextWriter::floating(double value) {
  separate();
  if (std::isfinite(value))
    append_double(out_, value);
  else
    out_ += "null";
  need_comma_ = true;
}

void TextWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void TextWriter::null() {
  separate();
  out_ += "null";
  need_comma_ = true;
}

// Feeds a whole tree through the writer's own methods, so commas, escaping and the null for
// non-finite doubles come out as in single calls. It recurses once per nesting level; the this->
// is needed because the parameter hides the method's name.
void TextWriter::value(const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::object:
      begin_object();
      for (auto it = value.cbegin(); it != value.cend(); ++it) {
        key(it.key());
        this->value(it.value());
      }
      end_object();
      break;
    case Type::array:
      begin_array();
      for (const auto& element : value) this->value(element);
      end_array();
      break;
    case Type::binary:
      begin_array();
      for (auto byte : value.get_binary()) unsigned_integer(byte);
      end_array();
      break;
    case Type::string: string(value.get_ref<const std::string&>()); break;
    case Type::number_integer: integer(value.get<std::int64_t>()); break;
    case Type::number_unsigned: unsigned_integer(value.get<std::uint64_t>()); break;
    case Type::number_float: floating(value.get<double>()); break;
    case Type::boolean: boolean(value.get<bool>()); break;
    case Type::null:
    case Type::discarded:
    default: null(); break;
  }
}

// ---- ValueWriter ----

namespace {

// Values built here may be dumped by nlohmann later, which throws on bad UTF-8.
std::string valid_text(std::string_view text) {
  return is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
}

}  // namespace

// Stores a finished scalar or tree in the innermost open container, or as the root when none is
// open, replacing an earlier root.
void ValueWriter::put(nlohmann::ordered_json value) {
  if (stack_.empty()) {
    root_ = std::move(value);
    return;
  }
  nlohmann::ordered_json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(std::move(value));
  } else {
    // A repeated key overwrites the earlier value and keeps that member's place in the order.
    top[pending_key_] = std::move(value);
  }
}

void ValueWriter::open(nlohmann::ordered_json container) {
  if (stack_.empty()) {
    root_ = std::move(container);
    stack_.push_back(&root_);
    return;
  }
  nlohmann::ordered_json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(std::move(container));
    // The pointer stays valid while the child is open: new elements go only to the innermost
    // container, so the parent's storage cannot be reallocated until the child has been popped.
    stack_.push_back(&top.back());
  } else {
    nlohmann::ordered_json& slot = top[pending_key_];
    slot = std::move(container);
    stack_.push_back(&slot);
  }
}

void ValueWriter::begin_object() { open(nlohmann::ordered_json::object()); }
// Nested keys may overwrite pending_key_, because open() has already used the outer key to find
// its slot.
void ValueWriter::key(std::string_view name) { pending_key_ = valid_text(name); }
void ValueWriter::end_object() {
  if (!stack_.empty()) stack_.pop_back();
}
void ValueWriter::begin_array() { open(nlohmann::ordered_json::array()); }
void ValueWriter::end_array() {
  if (!stack_.empty()) stack_.pop_back();
}
void ValueWriter::string(std::string_view text) { put(valid_text(text)); }
void ValueWriter::integer(std::int64_t value) { put(value); }
void ValueWriter::unsigned_integer(std::uint64_t value) { put(value); }
void ValueWriter::floating(double value) {
  if (std::isfinite(value))
    put(value);
  else
    put(nullptr);
}
void ValueWriter::boolean(bool value) { put(value); }
void ValueWriter::null() { put(nullptr); }
void ValueWriter::value(const nlohmann::ordered_json& value) { put(value); }

nlohmann::ordered_json ValueWriter::take() {
  // The pointers would refer to a tree that is being moved out. Containers still open are returned
  // as they stand, and the moved-from root is null, so the writer can be used again.
  stack_.clear();
  return std::move(root_);
}

}  // namespace utils::json
