#pragma once
// Small record types the json tests read and write.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/time/datetime.hpp"

namespace json_test {

// Four fields, two of them optional: short enough to count columns by hand.
struct Sample {
  std::string name;
  std::int16_t level = 0;
  std::optional<std::uint16_t> port;
  std::optional<bool> flag;

  bool operator==(const Sample&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Sample", field("name", &Sample::name), field("level", &Sample::level),
                               field("port", &Sample::port), field("flag", &Sample::flag));
  }
};

// Shaped like a stored session row.
struct Model {
  std::string id;
  std::optional<std::string> group_id;
  std::string session_name;
  std::int16_t type = 0;
  std::optional<std::string> icon;
  std::optional<std::int16_t> order;
  std::optional<bool> temp;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Model&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Model", field("id", &Model::id), field("group_id", &Model::group_id),
                               field("session_name", &Model::session_name), field("type", &Model::type),
                               field("icon", &Model::icon), field("order", &Model::order),
                               field("temp", &Model::temp), field("created_at", &Model::created_at),
                               field("updated_at", &Model::updated_at));
  }
};

// A kind of our own: written as its name, shown by name.
enum class Mode { off, on };

struct ModeByName {
  using value_type = Mode;
  static bool read(utils::json::Reader& reader, const utils::json::Event& first, Mode& out) {
    if (first.kind == utils::json::EventKind::string) {
      if (first.text == "Off") {
        out = Mode::off;
        return true;
      }
      if (first.text == "On") {
        out = Mode::on;
        return true;
      }
      return reader.fail_value(first, "Off or On");
    }
    return reader.fail_type(first, "a mode name");
  }
  static void write(utils::json::Writer& writer, Mode value) { writer.string(value == Mode::on ? "On" : "Off"); }
  static void debug(utils::json::DebugWriter& out, Mode value) { out.raw(value == Mode::on ? "On" : "Off"); }
};

struct TtySize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const TtySize&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("TtySize", field("cols", &TtySize::cols), field("rows", &TtySize::rows),
                               field("width", &TtySize::width), field("height", &TtySize::height));
  }
};

// Nested records, lists, JSON values, secrets and custom kinds together.
struct SshParam {
  std::string channel_id;
  TtySize tty_size;
  std::string username;
  std::optional<std::string> pwd;
  std::optional<std::string> private_key;
  std::string token;
  std::vector<std::string> tags;
  std::vector<TtySize> sizes;
  std::optional<nlohmann::ordered_json> forwards;
  Mode mode = Mode::off;
  std::optional<Mode> fallback;
  std::vector<Mode> modes;
  double ratio = 0;
  std::optional<std::int64_t> offset;

  bool operator==(const SshParam&) const = default;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record(
        "SshParam", field("channel_id", &SshParam::channel_id), field("tty_size", &SshParam::tty_size),
        field("username", &SshParam::username), field("pwd", &SshParam::pwd).secret(),
        field("private_key", &SshParam::private_key).secret(), field("token", &SshParam::token).secret(),
        field("tags", &SshParam::tags), field("sizes", &SshParam::sizes), field("forwards", &SshParam::forwards),
        field("mode", &SshParam::mode, ModeByName{}), field("fallback", &SshParam::fallback, ModeByName{}),
        field("modes", &SshParam::modes, ModeByName{}), field("ratio", &SshParam::ratio),
        field("offset", &SshParam::offset));
  }
};

}  // namespace json_test
