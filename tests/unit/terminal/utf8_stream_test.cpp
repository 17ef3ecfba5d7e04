#include "utils/utf8_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// Feeds `chunks` one after the other and ends the stream. Every chunk goes in twice: viewed, into
// one growing text, and given up, into a fresh text each time as a terminal's reader flushes
// them (the form that takes valid text over without copying); both must read the same.
std::string decode_chunks(const std::vector<std::string>& chunks, bool finish = true) {
  utils::Utf8StreamDecoder viewed;
  utils::Utf8StreamDecoder owned;
  std::string out;
  std::string flushed;
  for (const auto& chunk : chunks) {
    viewed.decode_into(std::string_view(chunk), out);
    std::string piece;
    owned.decode_into(std::string(chunk), piece);
    flushed += piece;
    EXPECT_EQ(owned.pending(), viewed.pending());
  }
  if (finish) {
    out += viewed.finish();
    flushed += owned.finish();
  }
  EXPECT_EQ(flushed, out);
  return out;
}

TEST(Utf8Stream, ACharacterCutAtAnyPositionComesOutWhole) {
  for (const std::string text : {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}) {  // é, 中, 😀
    const std::string line = "a" + text + "b";
    for (std::size_t cut = 0; cut <= line.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "bytes " << text.size() << " cut " << cut);
      EXPECT_EQ(decode_chunks({line.substr(0, cut), line.substr(cut)}), line);
    }
    // Byte by byte, too.
    std::vector<std::string> bytes;
    for (char c : line) bytes.emplace_back(1, c);
    EXPECT_EQ(decode_chunks(bytes), line);
  }
}

TEST(Utf8Stream, InvalidBytesBecomeOneReplacementPerMaximalSubpart) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"invalid byte mid-chunk", {"ab\xFF" "cd"}, "ab" + kFffd + "cd"},
      {"lone continuation", {"a\x80" "b"}, "a" + kFffd + "b"},
      {"overlong", {"\xC0\xAF" "x"}, kFffd + kFffd + "x"},
      {"overlong three-byte", {"\xE0\x80\xAF"}, kFffd + kFffd + kFffd},
      {"surrogate", {"\xED\xA0\x80"}, kFffd + kFffd + kFffd},
      {"above U+10FFFF", {"\xF4\x90\x80\x80"}, kFffd + kFffd + kFffd + kFffd},
      {"0xFF at the end of a read", {"a\xFF", "b"}, "a" + kFffd + "b"},
      {"truncated then ASCII in the next read", {"a\xE4\xB8", "b"}, "a" + kFffd + "b"},
      {"truncated then a new lead", {"\xE4", "\xC3\xA9"}, kFffd + "\xC3\xA9"},
      {"pending tail at the end of the stream", {"ok\xF0\x9F"}, "ok" + kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_chunks(c.chunks), c.expected);
  }
}

TEST(Utf8Stream, HoldsBackOnlyAValidTailAndFinishResets) {
  utils::Utf8StreamDecoder decoder;
  EXPECT_EQ(decoder.decode("x\xF0\x9F\x98"), "x");
  EXPECT_EQ(decoder.pending(), 3u);
  EXPECT_EQ(decoder.finish(), kFffd);
  EXPECT_EQ(decoder.pending(), 0u);
  EXPECT_EQ(decoder.finish(), "");
  EXPECT_EQ(decoder.decode("\x98"), kFffd);  // the old tail is gone: a lone continuation now
}

}  // namespace
