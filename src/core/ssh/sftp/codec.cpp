/*
 * Turns SFTP requests into length-prefixed frames and the reply stream back into packets and typed
 * values. Requests are built by start_frame, the put_ functions and finish_frame, which fills in
 * the length last. Replies go the other way: FrameDecoder::feed cuts bytes into queued packets,
 * next hands them out, and a PacketReader walks one body field by field. Errors travel as results,
 * and the first short or oversized field ends the parse it occurs in.
 */
#include "core/ssh/sftp/codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace core::ssh::sftp {

namespace {

// Gives the reader's and the frame decoder's errors one common prefix.
utils::Error bad_message(std::string detail) { return utils::Error("Bad message: " + detail); }

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Starts a frame: room for the length, then the type and the request id.
Bytes start_frame(MessageType type, std::uint32_t id, std::size_t reserve = 64) {
  Bytes out;
  out.reserve(reserve);
  // Placeholder that finish_frame overwrites; a frame sent without that step would announce length
  // zero.
  SftpCodec::put_u32(out, 0);
  SftpCodec::put_u8(out, static_cast<std::uint8_t>(type));
  SftpCodec::put_u32(out, id);
  return out;
}

// The length does not count its own four bytes. A close request with a 4-byte handle is 4 + 1 + 4
// + 4 + 4 = 17 bytes and announces 13. It needs a buffer from start_frame, whose first four bytes
// are the placeholder.
Bytes finish_frame(Bytes out) {
  const auto length = static_cast<std::uint32_t>(out.size() - 4);
  out[0] = static_cast<std::uint8_t>(length >> 24);
  out[1] = static_cast<std::uint8_t>(length >> 16);
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = static_cast<std::uint8_t>(length);
  return out;
}

}  // namespace

std::string status_code_name(std::uint32_t code) {
  // Indexed by the code itself, so the order must follow the status_code constants.
  static constexpr std::array<const char*, 9> kNames = {
      "Ok", "Eof", "No such file", "Permission denied", "Failure",
      "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  if (code < kNames.size()) return kNames[code];
  return fmt::format("Unknown({})", code);
}

// The separator stays when the server sent no message: code 4 alone gives "Failure: ".
std::string status_error_text(const Status& status) {
  return status_code_name(status.code) + ": " + status.message;
}

// ---- reader ----

utils::Result<std::span<const std::uint8_t>> PacketReader::take(std::size_t n) {
  // Comparing with what is left, not adding n to pos_, cannot overflow however large the announced
  // length. A failed take leaves the position where it was.
  if (remaining() < n) {
    return std::unexpected(bad_message(fmt::format("only {} bytes remaining, but {} requested", remaining(), n)));
  }
  // A view into the body, not a copy, so it must not outlive the packet's buffer.
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

utils::Result<std::uint8_t> PacketReader::u8() {
  auto b = take(1);
  if (!b) return std::unexpected(b.error());
  return (*b)[0];
}

utils::Result<std::uint32_t> PacketReader::u32() {
  auto b = take(4);
  if (!b) return std::unexpected(b.error());
  const auto& v = *b;
  // Most significant byte first: 00 00 01 02 gives 258. Widening before the shift keeps the top
  // byte out of signed arithmetic.
  return (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) | std::uint32_t{v[3]};
}

utils::Result<std::uint64_t> PacketReader::u64() {
  auto b = take(8);
  if (!b) return std::unexpected(b.error());
  std::uint64_t out = 0;
  for (std::uint8_t byte : *b) out = (out << 8) | byte;
  return out;
}

utils::Result<std::span<const std::uint8_t>> PacketReader::bytes() {
  auto length = u32();
  if (!length) return std::unexpected(length.error());
  // The announced length is checked here against the rest of the body. If it is too long, the
  // length word has already been consumed, so the reader cannot be used to retry the field.
  return take(*length);
}

utils::Result<std::string> PacketReader::string() {
  auto b = bytes();
  if (!b) return std::unexpected(b.error());
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

// The flag word says which fields follow, and they have no tags of their own, so these blocks must
// stay in wire order. Flags 0x05 mean an 8-byte size and then 4-byte permissions, 16 bytes with
// the flags. Bits not tested here are ignored.
utils::Result<FileAttributes> PacketReader::attrs() {
  FileAttributes a;
  auto flags = u32();
  if (!flags) return std::unexpected(flags.error());
  if (*flags & FileAttributes::kFlagSize) {
    auto v = u64();
    if (!v) return std::unexpected(v.error());
    a.size = *v;
  }
  if (*flags & FileAttributes::kFlagUidGid) {
    auto uid = u32();
    if (!uid) return std::unexpected(uid.error());
    auto gid = u32();
    if (!gid) return std::unexpected(gid.error());
    a.uid = *uid;
    a.gid = *gid;
  }
  if (*flags & FileAttributes::kFlagPermissions) {
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    a.permissions = *v;
  }
  if (*flags & FileAttributes::kFlagAcmodTime) {
    auto at = u32();
    if (!at) return std::unexpected(at.error());
    auto mt = u32();
    if (!mt) return std::unexpected(mt.error());
    a.atime = *at;
    a.mtime = *mt;
  }
  if (*flags & FileAttributes::kFlagExtended) {
    auto count = u32();
    if (!count) return std::unexpected(count.error());
    for (std::uint32_t i = 0; i < *count; ++i) {
      // Each pair needs at least its two length words, so a huge count runs short instead of
      // reserving memory.
      auto name = string();
      if (!name) return std::unexpected(name.error());
      auto data = string();
      if (!data) return std::unexpected(data.error());
      a.extended.emplace_back(std::move(*name), std::move(*data));
    }
  }
  return a;
}

// ---- encoders ----

void SftpCodec::put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }

void SftpCodec::put_u32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void SftpCodec::put_u64(Bytes& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}

void SftpCodec::put_string(Bytes& out, std::span<const std::uint8_t> v) {
  put_u32(out, static_cast<std::uint32_t>(v.size()));
  out.insert(out.end(), v.begin(), v.end());
}

void SftpCodec::put_string(Bytes& out, std::string_view v) { put_string(out, as_bytes(v)); }

// Mirrors PacketReader::attrs: same flags, same field order. The two must change together, or
// attributes no longer survive a round trip.
void SftpCodec::put_attrs(Bytes& out, const FileAttributes& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= FileAttributes::kFlagSize;
  // One flag covers both ids, so a uid without a gid is left out altogether; the times below
  // follow the same rule.
  if (a.uid && a.gid) flags |= FileAttributes::kFlagUidGid;
  if (a.permissions) flags |= FileAttributes::kFlagPermissions;
  if (a.atime && a.mtime) flags |= FileAttributes::kFlagAcmodTime;
  if (!a.extended.empty()) flags |= FileAttributes::kFlagExtended;
  put_u32(out, flags);
  if (a.size) put_u64(out, *a.size);
  if (flags & FileAttributes::kFlagUidGid) {
    put_u32(out, *a.uid);
    put_u32(out, *a.gid);
  }
  if (a.permissions) put_u32(out, *a.permissions);
  if (flags & FileAttributes::kFlagAcmodTime) {
    put_u32(out, *a.atime);
    put_u32(out, *a.mtime);
  }
  if (!a.extended.empty()) {
    put_u32(out, static_cast<std::uint32_t>(a.extended.size()));
    for (const auto& [name, data] : a.extended) {
      put_string(out, name);
      put_string(out, data);
    }
  }
}

Bytes SftpCodec::init(std::uint32_t version) {
  Bytes out;
  // Init carries a version where other requests have an id, so the frame is built by hand: one
  // type byte and four version bytes make 5.
  put_u32(out, 5);
  put_u8(out, static_cast<std::uint8_t>(MessageType::Init));
  put_u32(out, version);
  return out;
}

Bytes SftpCodec::open(std::uint32_t id, std::string_view path, std::uint32_t flags, const FileAttributes& attrs) {
  Bytes out = start_frame(MessageType::Open, id, 32 + path.size());
  put_string(out, path);
  put_u32(out, flags);
  put_attrs(out, attrs);
  return finish_frame(std::move(out));
}

Bytes SftpCodec::close(std::uint32_t id, std::span<const std::uint8_t> handle) {
  return handle_request(MessageType::Close, id, handle);
}

Bytes SftpCodec::read(std::uint32_t id, std::span<const std::uint8_t> handle, std::uint64_t offset,
                      std::uint32_t length) {
  Bytes out = start_frame(MessageType::Read, id, 32 + handle.size());
  put_string(out, handle);
  put_u64(out, offset);
  put_u32(out, length);
  return finish_frame(std::move(out));
}

Bytes SftpCodec::write(std::uint32_t id, std::span<const std::uint8_t> handle, std::uint64_t offset,
                       std::span<const std::uint8_t> data) {
  // The fixed fields take 25 bytes, so 32 plus the two payloads holds the frame without regrowing
  // and copying the data again.
  Bytes out = start_frame(MessageType::Write, id, 32 + handle.size() + data.size());
  put_string(out, handle);
  put_u64(out, offset);
  put_string(out, data);
  return finish_frame(std::move(out));
}

// The type is not checked; the caller must pass one whose body is just an id and a path.
Bytes SftpCodec::path_request(MessageType type, std::uint32_t id, std::string_view path) {
  Bytes out = start_frame(type, id, 16 + path.size());
  put_string(out, path);
  return finish_frame(std::move(out));
}

Bytes SftpCodec::handle_request(MessageType type, std::uint32_t id, std::span<const std::uint8_t> handle) {
  Bytes out = start_frame(type, id, 16 + handle.size());
  put_string(out, handle);
  return finish_frame(std::move(out));
}

Bytes SftpCodec::mkdir(std::uint32_t id, std::string_view path, const FileAttributes& attrs) {
  Bytes out = start_frame(MessageType::Mkdir, id, 32 + path.size());
  put_string(out, path);
  put_attrs(out, attrs);
  return finish_frame(std::move(out));
}

Bytes SftpCodec::rename(std::uint32_t id, std::string_view from, std::string_view to) {
  Bytes out = start_frame(MessageType::Rename, id, 24 + from.size() + to.size());
  put_string(out, from);
  put_string(out, to);
  return finish_frame(std::move(out));
}

Bytes SftpCodec::extended(std::uint32_t id, std::string_view name, std::span<const std::uint8_t> data) {
  Bytes out = start_frame(MessageType::Extended, id, 16 + name.size() + data.size());
  put_string(out, name);
  // Appended without a length prefix: the extension defines its own layout, so the caller encodes
  // any strings in it beforehand.
  out.insert(out.end(), data.begin(), data.end());
  return finish_frame(std::move(out));
}

// ---- frames ----

// Reads the announced length off the header; false (and failed) when no frame may have it.
bool FrameDecoder::take_length() {
  length_ = (std::size_t{header_[0]} << 24) | (std::size_t{header_[1]} << 16) | (std::size_t{header_[2]} << 8) |
            header_[3];
  // Even the shortest frame has a type byte. Refusing zero here also keeps length_ - 1, used for
  // body sizes, from wrapping around.
  if (length_ == 0) {
    failed_ = bad_message("empty packet");
  } else if (length_ > max_length_) {
    failed_ = bad_message(fmt::format("packet of {} bytes exceeds the limit of {} bytes", length_, max_length_));
  }
  if (!failed_) return true;
  // Drops the half-read header so buffered() no longer counts it; frames already in ready_ stay
  // available.
  header_size_ = 0;
  partial_ = Packet();
  return false;
}

// Asks for the body size without the type byte, so length_ must be set first. Clearing drops a
// spare buffer's old contents but keeps its capacity.
Bytes FrameDecoder::body_buffer() const {
  Bytes body = body_source_ ? body_source_(length_ - 1) : Bytes();
  body.clear();
  return body;
}

// Accepts any split of the stream, from single bytes to many frames at once, and queues each frame
// as it completes. After a failure further bytes are ignored, since the next frame boundary is
// unknown.
void FrameDecoder::feed(std::span<const std::uint8_t> data) {
  while (!failed_ && !data.empty()) {
    // A whole frame in the bytes at hand goes straight into its body.
    if (header_size_ == 0 && data.size() >= 5) {
      std::copy_n(data.begin(), 4, header_.begin());
      if (!take_length()) return;
      // If the body is incomplete, nothing has been consumed and header_size_ is still 0, so the
      // code below reads the same header again from its first byte.
      if (data.size() - 4 >= length_) {
        Packet packet;
        packet.type = data[4];
        packet.body = body_buffer();
        packet.body.assign(data.begin() + 5, data.begin() + 4 + static_cast<std::ptrdiff_t>(length_));
        ready_.push_back(std::move(packet));
        data = data.subspan(4 + length_);
        continue;
      }
    }
    // Otherwise the frame is collected across feeds: length and type first, then the body.
    while (header_size_ < 5 && !data.empty()) {
      header_[header_size_++] = data.front();
      data = data.subspan(1);
      // The length is judged as soon as its fourth byte arrives, before body_buffer or reserve act
      // on it.
      if (header_size_ == 4 && !take_length()) return;
      if (header_size_ == 5) {
        partial_.type = header_[4];
        partial_.body = body_buffer();
        partial_.body.reserve(length_ - 1);
      }
    }
    if (header_size_ < 5) return;
    // Takes no more than this frame lacks. With length_ 10 and 6 body bytes held, 3 of 20 incoming
    // bytes are used and 17 go round the loop for the next frame.
    const std::size_t take = std::min(length_ - 1 - partial_.body.size(), data.size());
    partial_.body.insert(partial_.body.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    data = data.subspan(take);
    // Also true at once for a frame of length 1, which has a type and an empty body.
    if (partial_.body.size() == length_ - 1) {
      ready_.push_back(std::move(partial_));
      partial_ = Packet();
      header_size_ = 0;
    }
  }
}

// Queued frames come before the failure, so replies that arrived intact ahead of a bad length are
// still delivered. Taking a frame is destructive, while the failure is returned again on every
// later call.
utils::Result<std::optional<Packet>> FrameDecoder::next() {
  if (!ready_.empty()) {
    Packet packet = std::move(ready_.front());
    ready_.pop_front();
    return std::optional<Packet>(std::move(packet));
  }
  if (failed_) return std::unexpected(*failed_);
  return std::optional<Packet>{};
}

std::size_t FrameDecoder::buffered() const {
  std::size_t n = header_size_ + partial_.body.size();
  // Five bytes stand for the length and type, which a queued packet no longer stores as read: a
  // 10-byte body counts as 15.
  for (const auto& p : ready_) n += 5 + p.body.size();
  return n;
}

// ---- reply bodies ----

utils::Result<VersionReply> parse_version(std::span<const std::uint8_t> body) {
  // A version reply has no request id, so this takes the whole body, while the parsers below take
  // a reader already past the id.
  PacketReader r(body);
  VersionReply reply;
  auto version = r.u32();
  if (!version) return std::unexpected(version.error());
  reply.version = *version;
  // Pairs run to the end of the body without a count, so one stray trailing byte fails the whole
  // reply.
  while (r.remaining() > 0) {
    auto name = r.string();
    if (!name) return std::unexpected(name.error());
    auto data = r.string();
    if (!data) return std::unexpected(data.error());
    reply.extensions.push_back({std::move(*name), std::move(*data)});
  }
  return reply;
}

utils::Result<Status> parse_status(PacketReader& r) {
  Status s;
  auto code = r.u32();
  if (!code) return std::unexpected(code.error());
  s.code = *code;
  // Some servers end the status after the code; the message and language tag are then empty.
  if (r.remaining() > 0) {
    auto message = r.string();
    if (!message) return std::unexpected(message.error());
    s.message = std::move(*message);
  }
  if (r.remaining() > 0) {
    auto language = r.string();
    if (!language) return std::unexpected(language.error());
    s.language = std::move(*language);
  }
  return s;
}

utils::Result<LimitsReply> parse_limits(PacketReader& r) {
  LimitsReply l;
  // The list order is the wire order; rearranging it would put values in the wrong limits.
  for (std::uint64_t* field : {&l.max_packet_length, &l.max_read_length, &l.max_write_length, &l.max_open_handles}) {
    auto v = r.u64();
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  return l;
}

utils::Result<std::vector<DirEntry>> parse_name(PacketReader& r) {
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  std::vector<DirEntry> entries;
  // Every entry takes at least 12 bytes, so the count cannot make us reserve more than the body holds.
  entries.reserve(std::min<std::size_t>(*count, r.remaining() / 12));
  // The count is still the server's claim: if it exceeds the entries present, a read runs short
  // and the whole list is dropped, not returned in part.
  for (std::uint32_t i = 0; i < *count; ++i) {
    DirEntry e;
    auto name = r.string();
    if (!name) return std::unexpected(name.error());
    auto long_name = r.string();
    if (!long_name) return std::unexpected(long_name.error());
    auto attrs = r.attrs();
    if (!attrs) return std::unexpected(attrs.error());
    e.name = std::move(*name);
    e.long_name = std::move(*long_name);
    e.attrs = std::move(*attrs);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace core::ssh::sftp
