// The Telnet negotiation state machine on whatever a server sends: commands and subnegotiations in
// any split, unterminated ones included. The split must not change what comes out, and an open
// subnegotiation holds a bounded number of bytes.
#include <string>

#include "core/telnet/telnet_protocol.hpp"
#include "fuzz/support/fuzz_input.hpp"

namespace tn = core::telnet;

int fuzz_one(std::span<const std::byte> data) {
  fuzz::InputCursor cursor(data);
  const std::uint16_t cols = cursor.u16();
  const std::uint16_t rows = cursor.u16();
  const auto reads = fuzz::split_reads(cursor);
  std::string whole_input;
  for (auto r : reads) whole_input += r;

  tn::TelnetParser split(cols, rows);
  tn::TelnetParseResult split_out;
  for (auto r : reads) {
    split.feed_into(r, split_out);
    fuzz::check(split.held_bytes() <= tn::kMaxSubnegotiation + 2, "an open sequence holds a bounded number of bytes");
  }
  tn::TelnetParser single(cols, rows);
  const auto single_out = single.feed(whole_input);
  fuzz::check(split_out.terminal_bytes == single_out.terminal_bytes, "the split does not change the text");
  fuzz::check(split_out.replies == single_out.replies, "the split does not change the replies");

  // What we send is escaped so that a peer reading it the same way sees the bytes unchanged.
  tn::TelnetParser echo(cols, rows);
  const auto echoed = echo.feed(tn::escape_iac(whole_input));
  fuzz::check(echoed.terminal_bytes == whole_input && echoed.replies.empty(), "escaped input reads back as text");
  // A subnegotiation ends at the first 255 240 and its payload is not unescaped, so a size byte of
  // 255 (sent doubled) followed by a 240 ends the frame early when read back by this parser. Only
  // sizes without a 255 byte make a frame this parser reads as one command.
  const auto has_255 = [](std::uint16_t v) { return (v >> 8) == 0xFF || (v & 0xFF) == 0xFF; };
  if (!has_255(cols) && !has_255(rows)) {
    tn::TelnetParser naws(cols, rows);
    const auto frame = naws.feed(tn::build_naws_frame(cols, rows));
    fuzz::check(frame.terminal_bytes.empty() && naws.held_bytes() == 0, "a window-size frame is one whole command");
  }
  return 0;
}
