// The incremental UTF-8 decoder of terminal output: however the bytes are split into reads, the
// text that comes out is the same, and it is always valid UTF-8.
#include <string>

#include "fuzz/support/fuzz_input.hpp"
#include "utils/json/writer.hpp"
#include "utils/utf8_stream.hpp"

int fuzz_one(std::span<const std::byte> data) {
  fuzz::InputCursor cursor(data);
  const auto reads = fuzz::split_reads(cursor);
  std::string bytes;
  for (auto r : reads) bytes += r;

  utils::Utf8StreamDecoder whole_decoder;
  std::string whole = whole_decoder.decode(bytes);
  whole += whole_decoder.finish();

  utils::Utf8StreamDecoder decoder;
  std::string split;
  for (auto r : reads) {
    const std::string piece = decoder.decode(r);
    fuzz::check(utils::json::is_valid_utf8(piece), "every read decodes to valid UTF-8");
    fuzz::check(decoder.pending() <= 3, "at most three bytes are held back");
    split += piece;
  }
  split += decoder.finish();
  fuzz::check(decoder.pending() == 0, "finish leaves nothing held back");
  fuzz::check(split == whole, "the split into reads does not change the text");
  return 0;
}
