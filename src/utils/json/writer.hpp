#pragma once
// The writing side: one interface, two back ends (compact text, an ordered_json value).
//
// Writing never fails and never throws on content: text that is not valid UTF-8 (an old row, a
// remote file name) is written with U+FFFD for each bad sequence; doubles that are not finite are
// written as null.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace utils::json {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void begin_object() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void string(std::string_view text) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  virtual void floating(double value) = 0;
  virtual void boolean(bool value) = 0;
  virtual void null() = 0;
  virtual void value(const nlohmann::ordered_json& value) = 0;  // a whole tree
};

struct WriteOptions {
  // No longer changes anything: U+2028 and U+2029 are always escaped now, since any JSON we write
  // may end up in the page's script. Kept so that callers which asked for it still build.
  bool escape_line_separators = false;
};

// Compact JSON appended to a string: no blanks, no line breaks. Escapes `"`, `\`, \b \t \n \f
// \r and other controls as \u00xx (lower case); `/` and DEL stay raw, and so does non-ASCII text
// except what must not reach a page's script raw (see below), written as \uxxxx in lower case.
//
// Escaped beyond ASCII: C1 controls U+0080-U+009F, U+200B-U+200F, U+2028, U+2029 and U+FEFF.
// Reading the text back gives the same string.
class TextWriter final : public Writer {
 public:
  explicit TextWriter(std::string& out, WriteOptions options = {});

  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void string(std::string_view text) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void floating(double value) override;
  void boolean(bool value) override;
  void null() override;
  void value(const nlohmann::ordered_json& value) override;

 private:
  void separate();

  std::string& out_;
  WriteOptions options_;
  bool need_comma_ = false;
};

// Builds an ordered_json value.
class ValueWriter final : public Writer {
 public:
  ValueWriter() = default;

  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void string(std::string_view text) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void floating(double value) override;
  void boolean(bool value) override;
  void null() override;
  void value(const nlohmann::ordered_json& value) override;

  // The finished value (null when nothing was written).
  nlohmann::ordered_json take();

 private:
  void put(nlohmann::ordered_json value);
  void open(nlohmann::ordered_json container);

  nlohmann::ordered_json root_;
  std::vector<nlohmann::ordered_json*> stack_;  // open containers, innermost last
  std::string pending_key_;                     // set by key(), used by the next value
};

// `text` as a quoted JSON string, escaped as TextWriter does.
void append_json_string(std::string& out, std::string_view text, WriteOptions options = {});

// `text` with every invalid UTF-8 sequence replaced by U+FFFD (maximal subparts, as usual).
std::string to_valid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace utils::json
