#pragma once
// Terminal output arrives in reads that know nothing of characters: a read may end in the middle
// of a multi-byte UTF-8 sequence. This decoder keeps such a tail (at most 3 bytes) for the next
// read instead of showing it as garbage, so a character split across two reads is shown whole.
//
//   utils::Utf8StreamDecoder decoder;
//   sink(decoder.decode(chunk));      // everything complete so far, always valid UTF-8
//   ...
//   sink(decoder.finish());           // end of stream: a dangling tail becomes U+FFFD
//
// Bytes that can never become a character (an invalid byte, a sequence broken off by a byte that
// does not continue it, overlong forms, surrogates, values above U+10FFFF) are each replaced by
// one U+FFFD per maximal invalid subpart, and decoding goes on with the next byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

class Utf8StreamDecoder {
 public:
  // Appends the text of `bytes` (preceded by any tail held back from before) to `out`.
  void decode_into(std::string_view bytes, std::string& out);
  // The same for bytes the caller gives up: while `out` is empty and nothing is held back, text
  // that is already valid UTF-8 (the common case) becomes `out` without being copied.
  void decode_into(std::string&& bytes, std::string& out);
  std::string decode(std::string_view bytes) {
    std::string out;
    decode_into(bytes, out);
    return out;
  }

  // Ends the stream: a held-back tail becomes U+FFFD. The decoder can be used again afterwards.
  std::string finish();

  // Bytes held back for the next read (0 to 3).
  std::size_t pending() const { return pending_size_; }

 private:
  unsigned char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

// The UTF-8 of U+FFFD.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace utils
