#pragma once
// The one failure value of Norvik: the text the UI shows, unchanged, plus the SQLite result code
// when the failure came from the database.
#include <expected>
#include <string>
#include <utility>

namespace utils {

struct Error {
  std::string message;
  int sqlite_code = 0;

  Error() = default;
  explicit Error(std::string text, int code = 0) : message(std::move(text)), sqlite_code(code) {}

  const std::string& what() const noexcept { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

}  // namespace utils
