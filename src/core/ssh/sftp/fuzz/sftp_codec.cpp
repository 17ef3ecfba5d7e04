// The SFTP reply stream as a server sends it: frames in any split, with lengths that lie, and
// every reply body (version, status, handle, data, name lists, attributes, limits) read by its
// reader. The split must not change the frames, and attributes that were read write back to the
// same attributes.
#include <string>
#include <vector>

#include "core/ssh/sftp/codec.hpp"
#include "fuzz/support/fuzz_input.hpp"

namespace sftp = core::ssh::sftp;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void check_attrs_round_trip(const sftp::FileAttributes& attrs) {
  sftp::Bytes written;
  sftp::SftpCodec::put_attrs(written, attrs);
  sftp::PacketReader again(written);
  auto back = again.attrs();
  fuzz::check(back.has_value() && *back == attrs && again.remaining() == 0, "attributes write back unchanged");
}

void read_body(const sftp::Packet& packet) {
  using sftp::MessageType;
  if (packet.type == static_cast<std::uint8_t>(MessageType::Version)) {
    (void)sftp::parse_version(packet.body);
    return;
  }
  sftp::PacketReader r(packet.body);
  if (!r.u32()) return;  // the request id
  switch (static_cast<MessageType>(packet.type)) {
    case MessageType::Status:
      if (auto status = sftp::parse_status(r)) (void)sftp::status_error_text(*status);
      break;
    case MessageType::Handle:
    case MessageType::Data:
      (void)r.bytes();
      break;
    case MessageType::Name:
      if (auto entries = sftp::parse_name(r)) {
        for (const auto& entry : *entries) check_attrs_round_trip(entry.attrs);
      }
      break;
    case MessageType::Attrs:
      if (auto attrs = r.attrs()) check_attrs_round_trip(*attrs);
      break;
    case MessageType::ExtendedReply:
      (void)sftp::parse_limits(r);
      break;
    default:
      (void)r.string();
      break;
  }
  fuzz::check(r.remaining() <= packet.body.size(), "the reader stays inside the body");
}

struct Decoded {
  std::vector<sftp::Packet> packets;
  std::string error;
};

Decoded decode(const std::vector<std::string_view>& reads, std::size_t max_length) {
  Decoded out;
  sftp::FrameDecoder decoder(max_length);
  for (auto read : reads) {
    decoder.feed(bytes_of(read));
    for (;;) {
      auto next = decoder.next();
      if (!next) {
        out.error = next.error().message;
        auto again = decoder.next();
        fuzz::check(!again && again.error().message == out.error, "a failed decoder stays failed");
        return out;
      }
      if (!*next) break;
      fuzz::check((*next)->body.size() + 1 <= max_length, "no frame is longer than the limit");
      out.packets.push_back(std::move(**next));
    }
    fuzz::check(decoder.buffered() <= max_length + 4 + read.size(), "the buffer holds at most a frame and a read");
  }
  return out;
}

}  // namespace

int fuzz_one(std::span<const std::byte> data) {
  fuzz::InputCursor cursor(data);
  // A small limit as well as the default one, so lying lengths meet it often.
  const std::size_t max_length = (cursor.byte() & 1) ? 64 : sftp::kDefaultMaxPacketLength;
  const auto reads = fuzz::split_reads(cursor);
  std::string whole;
  for (auto r : reads) whole += r;

  const Decoded split = decode(reads, max_length);
  const Decoded single = decode({whole}, max_length);
  fuzz::check(split.error == single.error, "the split does not change the failure");
  fuzz::check(split.packets.size() == single.packets.size(), "the split does not change the frames");
  for (std::size_t i = 0; i < split.packets.size(); ++i) {
    fuzz::check(split.packets[i].type == single.packets[i].type && split.packets[i].body == single.packets[i].body,
                "the split does not change a frame");
    read_body(split.packets[i]);
  }
  return 0;
}
