// The exec helper's decoding of a command's output: the chunks are collected as bytes and decoded
// once, lossily. The result is valid UTF-8, equal to what the streaming decoder makes of the same
// chunks, and its error-message form is built without trouble.
#include <optional>
#include <string>

#include "core/proxy/http_connect.hpp"
#include "core/ssh/exec.hpp"
#include "fuzz/support/fuzz_input.hpp"
#include "utils/json/writer.hpp"
#include "utils/utf8_stream.hpp"

int fuzz_one(std::span<const std::byte> data) {
  fuzz::InputCursor cursor(data);
  const auto chunks = fuzz::split_reads(cursor);
  std::string collected;
  utils::Utf8StreamDecoder stream;
  std::string streamed;
  for (auto chunk : chunks) {
    collected += chunk;
    streamed += stream.decode(chunk);
  }
  streamed += stream.finish();

  const std::string output = core::proxy::decode_utf8_lossy(collected);
  fuzz::check(utils::json::is_valid_utf8(output), "decoded output is valid UTF-8");
  fuzz::check(output == streamed, "decoding once equals decoding as a stream");
  const std::string shown = core::ssh::optional_text_form(output);
  fuzz::check(utils::json::is_valid_utf8(shown), "the message form is valid UTF-8");
  fuzz::check(shown.starts_with("Some(\"") && shown.ends_with("\")"), "present output shows as Some(\"…\")");
  return 0;
}
