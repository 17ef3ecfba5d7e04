#pragma once
// SFTP version 3 framing: request encoders, a frame decoder for the reply stream, and readers for
// the reply bodies. Pure: no I/O, no clocks, so every shape is tested with byte tables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace core::ssh::sftp {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kProtocolVersion = 3;
// Replies longer than this end the session unless the server announced a larger packet length.
inline constexpr std::size_t kDefaultMaxPacketLength = 256 * 1024;
// What one read or write request carries when the server announces no limit.
inline constexpr std::uint64_t kDefaultTransferLength = 255 * 1024;

enum class MessageType : std::uint8_t {
  Init = 1,
  Version = 2,
  Open = 3,
  Close = 4,
  Read = 5,
  Write = 6,
  Lstat = 7,
  Fstat = 8,
  Opendir = 11,
  Readdir = 12,
  Remove = 13,
  Mkdir = 14,
  Rmdir = 15,
  Stat = 17,
  Rename = 18,
  Status = 101,
  Handle = 102,
  Data = 103,
  Name = 104,
  Attrs = 105,
  Extended = 200,
  ExtendedReply = 201,
};

// SSH_FXF_* flags of an open request.
namespace open_flag {
inline constexpr std::uint32_t kRead = 0x01;
inline constexpr std::uint32_t kWrite = 0x02;
inline constexpr std::uint32_t kAppend = 0x04;
inline constexpr std::uint32_t kCreate = 0x08;
inline constexpr std::uint32_t kTruncate = 0x10;
inline constexpr std::uint32_t kExclusive = 0x20;
}  // namespace open_flag

namespace status_code {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kEof = 1;
inline constexpr std::uint32_t kNoSuchFile = 2;
inline constexpr std::uint32_t kPermissionDenied = 3;
inline constexpr std::uint32_t kFailure = 4;
inline constexpr std::uint32_t kBadMessage = 5;
inline constexpr std::uint32_t kNoConnection = 6;
inline constexpr std::uint32_t kConnectionLost = 7;
inline constexpr std::uint32_t kOpUnsupported = 8;
}  // namespace status_code

struct FileAttributes {
  static constexpr std::uint32_t kFlagSize = 0x01;
  static constexpr std::uint32_t kFlagUidGid = 0x02;
  static constexpr std::uint32_t kFlagPermissions = 0x04;
  static constexpr std::uint32_t kFlagAcmodTime = 0x08;
  static constexpr std::uint32_t kFlagExtended = 0x80000000;
  static constexpr std::uint32_t kFileTypeMask = 0170000;
  static constexpr std::uint32_t kTypeDirectory = 0040000;

  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;
  std::vector<std::pair<std::string, std::string>> extended;

  // Only the file-type bits of the permissions say so; without permissions it is not a directory.
  bool is_directory() const {
    return permissions && (*permissions & kFileTypeMask) == kTypeDirectory;
  }
  bool operator==(const FileAttributes&) const = default;
};

struct Status {
  std::uint32_t code = 0;
  std::string message;
  std::string language;
};

// "No such file" and the others by code; "Unknown(n)" above 8.
std::string status_code_name(std::uint32_t code);
// The error text of a failed request: the code's name, ": ", the server's message.
std::string status_error_text(const Status& status);

struct DirEntry {
  std::string name;
  std::string long_name;
  FileAttributes attrs;
};

struct Extension {
  std::string name;
  std::string data;
};

struct VersionReply {
  std::uint32_t version = 0;
  std::vector<Extension> extensions;
};

struct LimitsReply {
  std::uint64_t max_packet_length = 0;
  std::uint64_t max_read_length = 0;
  std::uint64_t max_write_length = 0;
  std::uint64_t max_open_handles = 0;
};

// One frame of the reply stream: the type byte and the bytes after it.
struct Packet {
  std::uint8_t type = 0;
  Bytes body;
};

// Reads big-endian fields off a reply body. Running short is the peer's fault and gives the
// "Bad message: only N bytes remaining, but M requested" text.
class PacketReader {
 public:
  explicit PacketReader(std::span<const std::uint8_t> data) : data_(data) {}

  utils::Result<std::uint8_t> u8();
  utils::Result<std::uint32_t> u32();
  utils::Result<std::uint64_t> u64();
  utils::Result<std::span<const std::uint8_t>> bytes();  // a length-prefixed string, as bytes
  utils::Result<std::string> string();
  utils::Result<FileAttributes> attrs();
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  utils::Result<std::span<const std::uint8_t>> take(std::size_t n);

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Request encoders; each result is a whole frame, length prefix included.
class SftpCodec {
 public:
  static Bytes init(std::uint32_t version);
  static Bytes open(std::uint32_t id, std::string_view path, std::uint32_t flags, const FileAttributes& attrs);
  static Bytes close(std::uint32_t id, std::span<const std::uint8_t> handle);
  static Bytes read(std::uint32_t id, std::span<const std::uint8_t> handle, std::uint64_t offset, std::uint32_t length);
  static Bytes write(std::uint32_t id, std::span<const std::uint8_t> handle, std::uint64_t offset,
                     std::span<const std::uint8_t> data);
  // OPENDIR, REMOVE, RMDIR, STAT, LSTAT: an id and a path.
  static Bytes path_request(MessageType type, std::uint32_t id, std::string_view path);
  // READDIR, FSTAT, CLOSE: an id and a handle.
  static Bytes handle_request(MessageType type, std::uint32_t id, std::span<const std::uint8_t> handle);
  static Bytes mkdir(std::uint32_t id, std::string_view path, const FileAttributes& attrs);
  static Bytes rename(std::uint32_t id, std::string_view from, std::string_view to);
  static Bytes extended(std::uint32_t id, std::string_view name, std::span<const std::uint8_t> data = {});

  static void put_u8(Bytes& out, std::uint8_t v);
  static void put_u32(Bytes& out, std::uint32_t v);
  static void put_u64(Bytes& out, std::uint64_t v);
  static void put_string(Bytes& out, std::span<const std::uint8_t> v);
  static void put_string(Bytes& out, std::string_view v);
  static void put_attrs(Bytes& out, const FileAttributes& attrs);
};

// Cuts the reply stream into frames. A frame announced longer than the limit fails before any room
// is made for it, and the decoder stays failed once the frames before it are taken. Each byte is
// copied once, into the body of its frame.
class FrameDecoder {
 public:
  explicit FrameDecoder(std::size_t max_length = kDefaultMaxPacketLength) : max_length_(max_length) {}

  // Where the body of a long frame comes from: a spare buffer to fill, or an empty one.
  using BodySource = std::function<Bytes(std::size_t length)>;

  void set_max_length(std::size_t max_length) { max_length_ = max_length; }
  void set_body_source(BodySource source) { body_source_ = std::move(source); }
  std::size_t max_length() const { return max_length_; }
  void feed(std::span<const std::uint8_t> data);
  // The next complete frame, nothing when more bytes are needed, or the failure.
  utils::Result<std::optional<Packet>> next();
  std::size_t buffered() const;

 private:
  bool take_length();
  Bytes body_buffer() const;

  std::deque<Packet> ready_;
  // The frame that the bytes so far ended inside: its length and type as far as they came, then
  // its body.
  std::array<std::uint8_t, 5> header_{};
  std::size_t header_size_ = 0;
  std::size_t length_ = 0;
  Packet partial_;
  std::size_t max_length_;
  BodySource body_source_;
  std::optional<utils::Error> failed_;
};

// Reply bodies (the bytes after the type; the request id first where the reply has one).
utils::Result<VersionReply> parse_version(std::span<const std::uint8_t> body);
utils::Result<Status> parse_status(PacketReader& reader);
utils::Result<LimitsReply> parse_limits(PacketReader& reader);
utils::Result<std::vector<DirEntry>> parse_name(PacketReader& reader);

}  // namespace core::ssh::sftp
