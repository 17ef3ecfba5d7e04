#pragma once
// The reading side shared by every kind: pulls events from a source and keeps the first failure.
//
// Failures are sticky: the first one wins, later ones are ignored, and every read function
// returns false from then on. error() gives the finished message, with " at line L column C"
// when the source knows positions.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json/events.hpp"

namespace utils::json {

// What a record in array form with too many elements reports.
enum class LongArray {
  // "trailing characters", at the first extra element: model and snapshot text.
  trailing_characters,
  // "invalid length N, expected fewer elements in array" with N the array's length: command
  // arguments and other already parsed values.
  invalid_length,
};

struct ReadOptions {
  LongArray long_array = LongArray::trailing_characters;
  // Messages end with " at line L column C" when the source knows positions. Command arguments
  // leave it off: the page built that text, nobody could find the place in it.
  bool with_positions = true;
};

class Reader {
 public:
  explicit Reader(EventSource& source, ReadOptions options = {});

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next event. An error event from the source becomes this reader's failure.
  Event next();

  bool ok() const { return !failed_; }
  const ReadOptions& options() const { return options_; }
  Position position() const { return source_.position(); }

  // Failure helpers; each returns false so a read can `return reader.fail_...(...)`.
  bool fail(std::string message);  // at position()
  bool fail_at(std::string message, Position where);
  // "invalid type: <found>, expected <expected>"
  bool fail_type(const Event& found, std::string_view expected);
  // "invalid value: <found>, expected <expected>"
  bool fail_value(const Event& found, std::string_view expected);

  // Consumes the rest of the value that starts with `first` (its syntax is checked by the source).
  bool skip(const Event& first);

  // Reads the value that starts with `first` as a tree. Members keep their order; a repeated
  // member keeps its last value at its first position.
  bool read_tree(const Event& first, nlohmann::ordered_json& out);

  // After the top-level value: only the end of the input may follow.
  bool expect_end();

  // The message of the first failure, with its position when known; empty while ok().
  const std::string& error() const { return error_; }

 private:
  EventSource& source_;
  ReadOptions options_;
  bool failed_ = false;
  std::string error_;
};

// How a found value is named in "invalid type" / "invalid value" messages:
// integer `70000`, floating point `22.5`, string "x", boolean `true`, null, map, sequence.
std::string describe(const Event& found);

// A text in double quotes with \" \\ \n \r \t \0 and \u{x} for other controls (C1 ones included)
// and for U+200B-U+200F, U+2028, U+2029 and U+FEFF, as the debug form shows it.
void append_quoted(std::string& out, std::string_view text);

// Shortest text that reads back as the same double, always with a '.' or an exponent: 1.0, 22.5,
// 1e+300. Not for NaN or infinities.
void append_double(std::string& out, double value);

}  // namespace utils::json
