#pragma once
// The debug form that log lines use: `TypeName { field: value, ... }`.
//
// Texts are quoted ("x"), absent optionals are None, present ones Some(v), a present secret is
// Some(***) (a non-optional one ***), lists are [a, b], nested records inline.
#include <cstdint>
#include <string>
#include <string_view>

namespace utils::json {

inline constexpr std::string_view kSecretMask = "***";

class DebugWriter {
 public:
  explicit DebugWriter(std::string& out) : out_(out) {}

  void raw(std::string_view text) { out_.append(text); }
  void quoted(std::string_view text);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void floating(double value);  // 1.0, 22.5, NaN, inf
  void boolean(bool value) { raw(value ? "true" : "false"); }

  std::string& out() { return out_; }

 private:
  std::string& out_;
};

}  // namespace utils::json
