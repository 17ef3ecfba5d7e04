#include <fmt/format.h>

#include "utils/json/utf8.hpp"
#include "utils/log.hpp"

namespace utils::log {

std::string one_line(std::string_view text) {
  std::string out;
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const auto* p = begin;
  const auto hex = [&out](unsigned char byte) { fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte); };
  while (p < end) {
    if (static_cast<std::size_t>(p - begin) >= kOneLineLimit) {
      fmt::format_to(std::back_inserter(out), "…({} more bytes)", end - p);
      break;
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) hex(c);
          else out += static_cast<char>(c);
      }
      ++p;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = json::detail::utf8_sequence(p, end, bad);
    if (n == 0) {
      for (std::size_t i = 0; i < bad; ++i) hex(p[i]);
      p += bad;
      continue;
    }
    if (const std::uint32_t code = json::detail::escaped_code_point(p, n); code != 0) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}", code);
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
  return out;
}

}  // namespace utils::log
