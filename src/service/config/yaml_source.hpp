#pragma once
// One YAML document as pull events, so YAML is read by the same strict record reader (and gives
// the same message texts) as JSON.
//
// What the events say about YAML:
//   - plain scalars resolve by the YAML 1.2 core schema: null (empty, ~, null, Null, NULL),
//     booleans (true/True/TRUE, false/False/FALSE), integers (decimal, 0o octal, 0x hex), floats
//     (decimal with fraction or exponent, .inf, .nan); everything else is a string;
//   - quoted scalars are always strings, so '70' is text and 'null' is not null;
//   - a text without any document reads as a single null;
//   - a second document, an alias, an explicit tag, a mapping key that is not a scalar or is null,
//     and nesting at kMaxDepth levels are errors, as is every syntax error of the parser.
// Stream errors are found before the first event is handed out, so a broken text never yields a
// partial value. Record-level messages ("duplicate field `x`") carry no position; stream errors
// carry the line and column where they were found.
//
// The text is copied: the source does not need it to stay alive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/events.hpp"

namespace service::config {

class YamlSource final : public utils::json::EventSource {
 public:
  explicit YamlSource(std::string_view text);

  utils::json::Event next() override;
  utils::json::Position position() const override { return {}; }

  // One buffered event; `text` owns what Event::text points to.
  struct Item {
    utils::json::EventKind kind = utils::json::EventKind::null;
    std::string text;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    utils::json::Position begin;
  };

 private:
  std::vector<Item> items_;
  std::size_t next_ = 0;
};

// How a plain (unquoted, untagged, non-null) scalar resolves under the YAML 1.2 core schema.
YamlSource::Item resolve_plain_scalar(std::string_view value);

}  // namespace service::config
