#include "utils/shell_quote.hpp"

namespace utils {

std::string shell_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string dash_safe_path(std::string_view path) {
  if (!path.empty() && path.front() == '-') return "./" + std::string(path);
  return std::string(path);
}

std::string shell_quote_path(std::string_view path) { return shell_quote(dash_safe_path(path)); }

bool is_valid_pid(std::string_view text) {
  if (text.empty() || text.front() < '1' || text.front() > '9') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace utils
