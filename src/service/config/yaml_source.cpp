#include "service/config/yaml_source.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace service::config {

namespace {

using utils::json::EventKind;
using utils::json::Position;
using Item = YamlSource::Item;

// yaml-cpp's tags for scalars and collections that carry no tag of their own: "?" for plain
// scalars and collections, "!" for quoted scalars.
constexpr std::string_view kPlainTag = "?";
constexpr std::string_view kQuotedTag = "!";

Position position_of(const YAML::Mark& mark) {
  if (mark.is_null() || mark.line < 0 || mark.column < 0) return {};
  return {static_cast<std::size_t>(mark.line) + 1, static_cast<std::size_t>(mark.column) + 1};
}

Item make(EventKind kind) {
  Item item;
  item.kind = kind;
  return item;
}

Item make_text(EventKind kind, std::string text) {
  Item item = make(kind);
  item.text = std::move(text);
  return item;
}

bool all_of(std::string_view text, bool (*allowed)(char)) {
  if (text.empty()) return false;
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Locale-independent, unlike strtod. Fails on text it does not take whole and on values beyond
// double's range.
std::optional<double> parse_double(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Item floating_item(double value) {
  Item item = make(EventKind::floating);
  item.floating = value;
  return item;
}

// A whole number in `digits` (base `base`), with its sign; too big for 64 bits becomes floating,
// as the event contract asks.
Item whole_number(std::string_view digits, int base, bool negative) {
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    if (!negative || magnitude == 0) {
      Item item = make(EventKind::unsigned_integer);
      item.unsigned_integer = magnitude;
      return item;
    }
    constexpr std::uint64_t kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (magnitude <= kMinMagnitude) {
      Item item = make(EventKind::integer);
      item.integer =
          magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
      return item;
    }
  }
  // Beyond 64 bits.
  double value = std::numeric_limits<double>::infinity();
  if (base == 10) {
    if (auto parsed = parse_double(digits)) value = *parsed;
  } else {
    value = 0;
    for (char c : digits) value = value * base + (is_decimal_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return floating_item(negative ? -value : value);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < n && is_decimal_digit(text[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  bool point = false;
  if (i < n && text[i] == '.') {
    point = true;
    ++i;
    while (i < n && is_decimal_digit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (int_digits == 0 && !point) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && is_decimal_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

class Collector final : public YAML::EventHandler {
 public:
  explicit Collector(std::vector<Item>& items) : items_(items) {}

  bool failed() const { return failed_; }

  void fail(std::string message, const YAML::Mark& mark) {
    if (failed_) return;
    failed_ = true;
    items_.clear();
    Item item = make_text(EventKind::error, std::move(message));
    item.begin = position_of(mark);
    items_.push_back(std::move(item));
  }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override {
    if (failed_) return;
    if (at_key()) return fail("a mapping key must not be null", mark);
    items_.push_back(make(EventKind::null));
    value_done();
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { fail("aliases are not supported", mark); }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t, const std::string& value) override {
    if (failed_) return;
    if (tag != kPlainTag && tag != kQuotedTag)
      return fail(fmt::format("explicit tags are not supported: `{}`", tag), mark);
    if (at_key()) {
      items_.push_back(make_text(EventKind::key, value));
      stack_.back().expecting_key = false;
      return;
    }
    items_.push_back(tag == kQuotedTag ? make_text(EventKind::string, value) : resolve_plain_scalar(value));
    value_done();
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    open(mark, tag, false);
  }
  void OnSequenceEnd() override { close(EventKind::end_array); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t, YAML::EmitterStyle::value) override {
    open(mark, tag, true);
  }
  void OnMapEnd() override { close(EventKind::end_object); }

 private:
  struct Frame {
    bool is_map;
    bool expecting_key;
  };

  bool at_key() const { return !stack_.empty() && stack_.back().is_map && stack_.back().expecting_key; }

  void value_done() {
    if (!stack_.empty() && stack_.back().is_map) stack_.back().expecting_key = true;
  }

  void open(const YAML::Mark& mark, const std::string& tag, bool is_map) {
    if (failed_) return;
    if (tag != kPlainTag) return fail(fmt::format("explicit tags are not supported: `{}`", tag), mark);
    if (at_key()) return fail("a mapping key must be a scalar", mark);
    if (stack_.size() + 1 >= utils::json::kMaxDepth) return fail(std::string(utils::json::kRecursionLimitText), mark);
    items_.push_back(make(is_map ? EventKind::begin_object : EventKind::begin_array));
    stack_.push_back(Frame{is_map, true});
  }

  void close(EventKind kind) {
    if (failed_) return;
    items_.push_back(make(kind));
    stack_.pop_back();
    value_done();
  }

  std::vector<Item>& items_;
  std::vector<Frame> stack_;
  bool failed_ = false;
};

// Sees a second document only to say where it starts.
class DocumentProbe final : public YAML::EventHandler {
 public:
  YAML::Mark start = YAML::Mark::null_mark();
  bool seen = false;
  void OnDocumentStart(const YAML::Mark& mark) override {
    if (!seen) start = mark;
    seen = true;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace

Item resolve_plain_scalar(std::string_view value) {
  if (value == "true" || value == "True" || value == "TRUE") {
    Item item = make(EventKind::boolean);
    item.boolean = true;
    return item;
  }
  if (value == "false" || value == "False" || value == "FALSE") return make(EventKind::boolean);
  // yaml-cpp reports the null spellings through OnNull; a plain scalar that still spells one
  // (it cannot, but the resolution should not depend on that) is null too.
  if (value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL")
    return make(EventKind::null);

  if (value.size() > 2 && value[0] == '0' && value[1] == 'o' && all_of(value.substr(2), is_octal_digit))
    return whole_number(value.substr(2), 8, false);
  if (value.size() > 2 && value[0] == '0' && value[1] == 'x' && all_of(value.substr(2), is_hex_digit))
    return whole_number(value.substr(2), 16, false);
  {
    const bool signed_text = value[0] == '-' || value[0] == '+';
    const std::string_view digits = signed_text ? value.substr(1) : value;
    if (all_of(digits, is_decimal_digit)) return whole_number(digits, 10, value[0] == '-');
  }

  {
    std::string_view rest = value;
    bool negative = false;
    if (rest[0] == '-' || rest[0] == '+') {
      negative = rest[0] == '-';
      rest.remove_prefix(1);
    }
    if (rest == ".inf" || rest == ".Inf" || rest == ".INF")
      return floating_item(negative ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity());
  }
  if (value == ".nan" || value == ".NaN" || value == ".NAN")
    return floating_item(std::numeric_limits<double>::quiet_NaN());
  if (is_core_float(value)) {
    // from_chars takes no '+'.
    std::string_view text = value[0] == '+' ? value.substr(1) : value;
    if (auto parsed = parse_double(text)) return floating_item(*parsed);
    // Beyond double's range: a negative exponent means too small, else too big.
    const bool negative = text[0] == '-';
    const std::size_t e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return floating_item(negative ? -magnitude : magnitude);
  }
  return make_text(EventKind::string, std::string(value));
}

YamlSource::YamlSource(std::string_view text) {
  std::istringstream in{std::string(text)};
  Collector collector(items_);
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(collector)) {
      // No document at all (an empty text, only comments): one null.
      items_.push_back(make(EventKind::null));
    } else if (!collector.failed()) {
      DocumentProbe probe;
      if (parser.HandleNextDocument(probe) || probe.seen)
        collector.fail("the text holds more than one YAML document", probe.start);
    }
  } catch (const YAML::Exception& error) {
    collector.fail(error.msg, error.mark);
  } catch (const std::exception& error) {
    collector.fail(error.what(), YAML::Mark::null_mark());
  }
  if (!collector.failed()) items_.push_back(make(EventKind::end_of_input));
}

utils::json::Event YamlSource::next() {
  const Item& item = items_[next_];
  // The last item (end_of_input or an error) repeats for ever.
  if (next_ + 1 < items_.size()) ++next_;
  utils::json::Event event;
  event.kind = item.kind;
  event.boolean = item.boolean;
  event.integer = item.integer;
  event.unsigned_integer = item.unsigned_integer;
  event.floating = item.floating;
  event.text = item.text;
  event.begin = item.begin;
  return event;
}

}  // namespace service::config
