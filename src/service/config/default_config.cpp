#include "service/config/default_config.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "service/config/yaml_source.hpp"

namespace service::config {

// How the YAML text's values map onto the records: named (not anonymous) because the record
// declaration of TemConfig below refers to them.
namespace yaml_form {

using utils::json::Event;
using utils::json::EventKind;
using utils::json::Reader;

template <class T>
std::string struct_name() {
  return fmt::format("struct {}", utils::json::RecordTraits<T>::declaration().name);
}

// In the YAML text a record must be written as a mapping: the array form that JSON readers take
// would let a misplaced sequence pass for a record.
template <class T>
struct MappingOnly {
  using value_type = T;
  using Inner = utils::json::Codec<T>;
  static bool read(Reader& reader, const Event& first, T& out) {
    if (first.kind == EventKind::begin_array) return reader.fail_type(first, struct_name<T>());
    return Inner::read(reader, first, out);
  }
  static void write(utils::json::Writer& writer, const T& value) { Inner::write(writer, value); }
  static void debug(utils::json::DebugWriter& out, const T& value) { Inner::debug(out, value); }
};

// A rule of the `highlight` sequence. An empty entry (`  -` alone) is an empty mapping, which
// the rule's own declaration refuses for its first missing required field.
struct RuleEntry {
  using value_type = Highlight;
  static bool read(Reader& reader, const Event& first, Highlight& out) {
    if (first.kind == EventKind::null) {
      auto empty = utils::json::from_value<Highlight>(nlohmann::ordered_json::object());
      if (!empty) return reader.fail(std::move(empty.error()));
      out = std::move(*empty);
      return true;
    }
    return MappingOnly<Highlight>::read(reader, first, out);
  }
  static void write(utils::json::Writer& writer, const Highlight& value) {
    MappingOnly<Highlight>::write(writer, value);
  }
  static void debug(utils::json::DebugWriter& out, const Highlight& value) {
    MappingOnly<Highlight>::debug(out, value);
  }
};

using RuleList = utils::json::ListOf<RuleEntry>;

}  // namespace yaml_form
}  // namespace service::config

template <>
struct utils::json::RecordTraits<service::config::TemConfig> {
  static constexpr auto declaration() {
    using service::config::TemConfig;
    using utils::json::field;
    return utils::json::record(
        "TemConfig", field("hotkeys", &TemConfig::hotkeys),
        field("app", &TemConfig::app, service::config::yaml_form::MappingOnly<service::config::App>{}),
        field("terminal", &TemConfig::terminal, service::config::yaml_form::MappingOnly<service::config::Terminal>{}),
        field("highlight", &TemConfig::highlight, service::config::yaml_form::RuleList{}));
  }
};

namespace service::config {

namespace {

using utils::json::Event;
using utils::json::EventKind;
using utils::json::Reader;
using yaml_form::MappingOnly;
using yaml_form::RuleList;

constexpr std::string_view kParseBanner = "-------------------";

// The document: a mapping, or nothing at all (all four fields absent).
bool read_document(Reader& reader, TemConfig& out) {
  const Event first = reader.next();
  if (!reader.ok()) return false;
  if (first.kind == EventKind::null) return true;
  return MappingOnly<TemConfig>::read(reader, first, out);
}

}  // namespace

utils::Result<TemConfig> parse_default_config_text(std::string_view text, std::ostream& out) {
  out << kParseBanner << '\n' << std::flush;

  YamlSource source(text);
  Reader reader(source);
  TemConfig config;
  if (!read_document(reader, config) || !reader.expect_end()) return utils::fail(reader.error());

  out << "hotkeys: " << utils::json::debug_string(config.hotkeys) << '\n';
  out << "highlight: "
      << utils::json::debug_string<std::optional<std::vector<Highlight>>, utils::json::OptionalOf<RuleList>>(
             config.highlight)
      << '\n'
      << std::flush;

  if (config.highlight) {
    std::stable_sort(config.highlight->begin(), config.highlight->end(), [](const Highlight& a, const Highlight& b) {
      constexpr auto kLast = std::numeric_limits<std::uint32_t>::max();
      return a.order.value_or(kLast) < b.order.value_or(kLast);
    });
  }
  return config;
}

utils::Result<TemConfig> parse_default_config() { return parse_default_config_text(default_config_text(), std::cout); }

}  // namespace service::config
