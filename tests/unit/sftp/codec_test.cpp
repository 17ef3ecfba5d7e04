#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ssh/sftp/codec.hpp"

namespace {

using namespace core::ssh::sftp;

Bytes hex(std::string_view text) {
  Bytes out;
  auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == ' ') continue;
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    ++i;
  }
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(SftpCodec, EncodesRequestsByteForByte) {
  const Bytes handle = text("h1");
  FileAttributes mode;
  mode.permissions = 0755;
  struct Case {
    const char* name;
    Bytes got;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"init", SftpCodec::init(3), "00000005 01 00000003"},
      {"open write|creat|trunc, no attributes", SftpCodec::open(7, "/a", 0x1a, {}),
       "00000013 03 00000007 00000002 2f61 0000001a 00000000"},
      {"mkdir with mode", SftpCodec::mkdir(1, "d", mode), "00000012 0e 00000001 00000001 64 00000004 000001ed"},
      {"read", SftpCodec::read(2, handle, 0x100000000ULL, 32768),
       "00000017 05 00000002 00000002 6831 0000000100000000 00008000"},
      {"write", SftpCodec::write(3, handle, 5, text("xyz")),
       "0000001a 06 00000003 00000002 6831 0000000000000005 00000003 78797a"},
      {"close", SftpCodec::close(4, handle), "0000000b 04 00000004 00000002 6831"},
      {"opendir", SftpCodec::path_request(MessageType::Opendir, 5, "/t"), "0000000b 0b 00000005 00000002 2f74"},
      {"rename", SftpCodec::rename(6, "a", "b"), "0000000f 12 00000006 00000001 61 00000001 62"},
      {"limits", SftpCodec::extended(8, "limits@openssh.com"),
       "0000001b c8 00000008 00000012 6c696d697473406f70656e7373682e636f6d"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, hex(c.want)) << c.name;
}

TEST(FrameDecoder, ReassemblesSplitAndJoinedFrames) {
  const Bytes two = hex("00000005 65 00000001 00000003 66 0102");
  // Byte by byte, cut inside a header or a body, then all at once: the same two frames every way.
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{11}, two.size()}) {
    FrameDecoder d;
    std::vector<Packet> got;
    for (std::size_t i = 0; i < two.size(); i += step) {
      d.feed(std::span(two).subspan(i, std::min(step, two.size() - i)));
      for (;;) {
        auto p = d.next();
        ASSERT_TRUE(p);
        if (!*p) break;
        got.push_back(std::move(**p));
      }
    }
    ASSERT_EQ(got.size(), 2u) << "step " << step;
    EXPECT_EQ(got[0].type, 0x65);
    EXPECT_EQ(got[0].body, hex("00000001"));
    EXPECT_EQ(got[1].type, 0x66);
    EXPECT_EQ(got[1].body, hex("0102"));
    EXPECT_EQ(d.buffered(), 0u);
  }
}

TEST(FrameDecoder, RefusesOversizedAndEmptyFramesBeforeBuffering) {
  struct Case {
    const char* name;
    std::size_t limit;
    Bytes head;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"one past 256 KiB", kDefaultMaxPacketLength, hex("00040001 65"),
       "Bad message: packet of 262145 bytes exceeds the limit of 262144 bytes"},
      {"announced 4 GiB", kDefaultMaxPacketLength, hex("ffffffff"),
       "Bad message: packet of 4294967295 bytes exceeds the limit of 262144 bytes"},
      {"no type byte", kDefaultMaxPacketLength, hex("00000000"), "Bad message: empty packet"},
  };
  for (const auto& c : cases) {
    FrameDecoder d(c.limit);
    d.feed(c.head);
    auto p = d.next();
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().message, c.text) << c.name;
    // It stays failed, whatever comes after.
    d.feed(hex("00000001 65"));
    EXPECT_FALSE(d.next()) << c.name;
  }
  // Frames before a bad one still come out, in order, before the failure.
  FrameDecoder d;
  d.feed(hex("00000002 65 01 00000000"));
  auto first = d.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->body, hex("01"));
  auto failed = d.next();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Bad message: empty packet");

  FrameDecoder exact;
  exact.feed(hex("00040000 65"));
  auto p = exact.next();
  ASSERT_TRUE(p);
  EXPECT_FALSE(*p);  // a frame of exactly the limit is waited for
}

TEST(SftpReplies, ParseVersionPairs) {
  auto reply = parse_version(hex("00000006 00000005 612e636f6d 00000001 31 00000001 62 00000000"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->version, 6u);
  ASSERT_EQ(reply->extensions.size(), 2u);
  EXPECT_EQ(reply->extensions[0].name, "a.com");
  EXPECT_EQ(reply->extensions[0].data, "1");
  EXPECT_EQ(reply->extensions[1].name, "b");
  EXPECT_EQ(reply->extensions[1].data, "");

  auto cut = parse_version(hex("00000003 00000005 612e"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "Bad message: only 2 bytes remaining, but 5 requested");
}

TEST(SftpReplies, StatusTextsByCode) {
  const std::vector<std::pair<std::uint32_t, const char*>> names = {
      {1, "Eof"}, {2, "No such file"}, {3, "Permission denied"}, {4, "Failure"}, {5, "Bad message"},
      {6, "No connection"}, {7, "Connection lost"}, {8, "Operation unsupported"}, {9, "Unknown(9)"},
      {4294967295u, "Unknown(4294967295)"}};
  for (const auto& [code, name] : names) EXPECT_EQ(status_code_name(code), name);
  EXPECT_EQ(status_error_text(Status{8, "x", ""}), "Operation unsupported: x");

  // A status that ends after its code still reads, with an empty message.
  Bytes bare = hex("00000002");
  PacketReader r(bare);
  auto s = parse_status(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->code, 2u);
  EXPECT_EQ(s->message, "");
}

TEST(SftpReplies, LimitsNeedFourNumbers) {
  Bytes full = hex("0000000000040000 000000000003fc00 0000000000008000 0000000000000001");
  PacketReader r(full);
  auto l = parse_limits(r);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->max_packet_length, 262144u);
  EXPECT_EQ(l->max_read_length, 261120u);
  EXPECT_EQ(l->max_write_length, 32768u);
  EXPECT_EQ(l->max_open_handles, 1u);

  Bytes short_body(full.begin(), full.begin() + 24);
  PacketReader s(short_body);
  auto cut = parse_limits(s);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "Bad message: only 0 bytes remaining, but 8 requested");
}

TEST(SftpReplies, NameEntriesWithAttributes) {
  // Two entries: a directory with size, ids, mode and times; a file with no attributes at all.
  const Bytes body = hex(
      "00000002"
      "00000001 64 00000004 64727778 0000000f 0000000000001000 000003e8 000003e8 000041ed 00000001 00000002"
      "00000001 66 00000000 00000000");
  PacketReader r(body);
  auto entries = parse_name(r);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  const auto& d = (*entries)[0];
  EXPECT_EQ(d.name, "d");
  EXPECT_EQ(d.long_name, "drwx");
  EXPECT_EQ(d.attrs.size, 4096u);
  EXPECT_EQ(d.attrs.uid, 1000u);
  EXPECT_EQ(d.attrs.permissions, 040755u);
  EXPECT_EQ(d.attrs.mtime, 2u);
  EXPECT_TRUE(d.attrs.is_directory());
  EXPECT_FALSE((*entries)[1].attrs.is_directory());
  EXPECT_FALSE((*entries)[1].attrs.permissions);

  // A huge count with nothing behind it runs short instead of reserving.
  Bytes lying = hex("ffffffff");
  PacketReader l(lying);
  EXPECT_FALSE(parse_name(l));
}

TEST(SftpReplies, FileTypeBitsDecideDirectories) {
  const std::vector<std::pair<std::uint32_t, bool>> modes = {
      {040755, true}, {0100644, false}, {0120777, false}, {060600, false}, {0755, false}};
  for (const auto& [mode, dir] : modes) {
    FileAttributes a;
    a.permissions = mode;
    EXPECT_EQ(a.is_directory(), dir) << std::oct << mode;
  }
}

}  // namespace
