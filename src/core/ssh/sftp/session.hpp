#pragma once
// An SFTP version 3 client session over one byte channel. Requests carry ids and may be in flight
// from many callers at once; one reader matches each reply to its request by id. Every request waits
// at most the request timeout (10 s) for its reply, counted from when it was handed to the channel.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/sftp/byte_channel.hpp"
#include "core/ssh/sftp/codec.hpp"
#include "utils/error.hpp"

namespace core::ssh::sftp {

struct SessionLimits {
  std::optional<std::uint64_t> max_read_length;
  std::optional<std::uint64_t> max_write_length;
  std::optional<std::uint64_t> max_open_handles;
};

struct SessionExtensions {
  bool hardlink = false;
  bool fsync = false;
  bool statvfs = false;
};

// A listing is read whole into memory before anything is shown. A real folder stays far below
// these; past either the server is taken to be feeding an endless listing, and the listing fails
// with `listing_too_long_text`. Answers without any entry count as entries, so an endless stream
// of empty answers ends as well.
inline constexpr std::size_t kMaxListingEntries = 1'000'000;
inline constexpr std::uint64_t kMaxListingBytes = 256ull * 1024 * 1024;  // names and long names together

struct SessionOptions {
  std::chrono::milliseconds request_timeout{10000};
  std::size_t max_listing_entries = kMaxListingEntries;
  std::uint64_t max_listing_bytes = kMaxListingBytes;
};

// "the listing of <path> is too long: more than <entries> entries or <bytes> bytes".
std::string listing_too_long_text(std::string_view path, const SessionOptions& options = {});

// Most bytes kept in flight by one streamed read or write, and so the largest single request a
// stream makes whatever the server allows.
inline constexpr std::uint64_t kMaxStreamInFlight = 4 * 1024 * 1024;

namespace detail {
struct SessionState;
struct Waiter;
}  // namespace detail

// The reply slot of one request that was sent.
class PendingReply {
 public:
  PendingReply() = default;
  PendingReply(PendingReply&&) noexcept;
  PendingReply& operator=(PendingReply&&) noexcept;
  ~PendingReply();  // an unwaited reply is dropped when it arrives

  // Waits for the reply until the request's deadline: the reply, "Timeout", or "recv none message"
  // when the session ended without one. Once only.
  utils::Result<Packet> wait();
  // Waits, then expects a STATUS with code OK.
  utils::Result<void> wait_ok();
  std::chrono::steady_clock::time_point sent_at() const { return sent_at_; }
  bool valid() const { return waiter_ != nullptr; }

 private:
  friend struct detail::SessionState;
  std::shared_ptr<detail::SessionState> state_;
  std::shared_ptr<detail::Waiter> waiter_;
  std::uint32_t id_ = 0;
  std::chrono::steady_clock::time_point sent_at_{};
  std::chrono::steady_clock::time_point deadline_{};
};

// One open remote file. Dropping it closes the handle in the background; the handle counts
// against the session's handle limit until the server confirms the close.
class SftpFile {
 public:
  SftpFile(SftpFile&&) noexcept;
  SftpFile& operator=(SftpFile&&) noexcept;
  ~SftpFile();

  // One READ request; 0 bytes at the end of the file. Longer than the read limit: refused unsent.
  utils::Result<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> out);
  // One WRITE request. Longer than the write limit: refused unsent.
  utils::Result<void> write(std::uint64_t offset, std::span<const std::uint8_t> data);
  // The same requests without waiting, for callers that keep several in flight.
  utils::Result<PendingReply> start_read(std::uint64_t offset, std::uint32_t length);
  utils::Result<PendingReply> start_write(std::uint64_t offset, std::span<const std::uint8_t> data);
  utils::Result<FileAttributes> fstat();
  // Closes the handle and waits for the server's answer.
  utils::Result<void> close();
  // Sends the close and returns; the handle count drops when the answer comes.
  void close_in_background();

  const Bytes& handle() const { return handle_; }
  std::uint64_t read_request_length() const;
  std::uint64_t write_request_length() const;

 private:
  friend class SftpSession;
  friend class SftpFileReader;
  friend class SftpFileWriter;
  SftpFile(std::shared_ptr<detail::SessionState> state, Bytes handle);

  std::shared_ptr<detail::SessionState> state_;
  Bytes handle_;
  bool open_ = false;
};

class SftpSession {
 public:
  // Runs the version exchange (and the limits exchange when the server offers it) on `channel`.
  static utils::Result<std::unique_ptr<SftpSession>> start(std::unique_ptr<ByteChannel> channel,
                                                           SessionOptions options = {});
  ~SftpSession();  // closes the channel; requests still waiting end with "recv none message"
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  std::uint32_t server_version() const;
  const SessionExtensions& extensions() const;
  const SessionLimits& limits() const;
  std::size_t open_handles() const;
  // What one request of a streamed read or write carries: the server's limit, 261120 without one.
  std::uint64_t read_request_length() const;
  std::uint64_t write_request_length() const;

  utils::Result<SftpFile> open(std::string_view path, std::uint32_t flags, const FileAttributes& attrs = {});
  // The whole listing of a directory, within kMaxListingEntries and kMaxListingBytes; the directory
  // handle is closed before it returns.
  utils::Result<std::vector<DirEntry>> read_dir(std::string_view path);
  utils::Result<FileAttributes> stat(std::string_view path);
  utils::Result<FileAttributes> lstat(std::string_view path);
  utils::Result<void> remove(std::string_view path);
  utils::Result<void> rmdir(std::string_view path);
  utils::Result<void> mkdir(std::string_view path, const FileAttributes& attrs = {});
  utils::Result<void> rename(std::string_view from, std::string_view to);

 private:
  explicit SftpSession(std::shared_ptr<detail::SessionState> state);
  std::shared_ptr<detail::SessionState> state_;
};

// Keeps as many bytes in flight as replies allow: it starts at one request and grows by one request
// per fast reply up to 4 MiB, and halves when replies come slowly, so that no request queued behind
// the others comes near the request timeout.
class InFlightWindow {
 public:
  InFlightWindow(std::uint64_t request_length, std::chrono::milliseconds request_timeout,
                 std::uint64_t max_bytes = kMaxStreamInFlight);
  std::uint64_t limit() const { return limit_; }
  void on_reply(std::chrono::steady_clock::duration latency);

 private:
  std::uint64_t request_length_;
  std::uint64_t max_bytes_;
  std::uint64_t limit_;
  std::chrono::steady_clock::duration fast_;
  std::chrono::steady_clock::duration slow_;
};

// Sequential pipelined read of one remote file from an offset to its end. Unlike an upload's
// writes, each READ asks for the whole request length the server allows: with 64 KiB or 32 KiB reads
// and the same bytes in flight a loopback download ran no faster, and the server answers four or
// eight times as many requests.
class SftpFileReader {
 public:
  explicit SftpFileReader(SftpFile& file, std::uint64_t offset = 0);
  ~SftpFileReader();
  // Fills `out` with the next bytes of the file; 0 at its end.
  utils::Result<std::size_t> read(std::span<std::uint8_t> out);
  // The next bytes of the file, at most `max`, straight out of the reply that carried them, so a
  // caller that writes them on needs no buffer of its own; empty at the end of the file. The bytes
  // stay valid until the next call or the reader's end.
  utils::Result<std::span<const std::uint8_t>> next_block(std::size_t max = SIZE_MAX);
  std::uint64_t offset() const { return delivered_; }

 private:
  struct Request {
    std::uint64_t offset;
    std::uint32_t length;
    PendingReply reply;
  };
  utils::Result<void> fill();
  utils::Result<void> send(std::uint64_t offset, std::uint32_t length, bool front);

  SftpFile& file_;
  std::uint64_t next_offset_;
  std::uint64_t delivered_;
  std::uint64_t in_flight_ = 0;
  bool eof_ = false;
  std::optional<utils::Error> failed_;
  std::deque<Request> requests_;
  Bytes current_;              // body of the reply being handed out
  std::size_t current_pos_ = 0;
  std::size_t current_end_ = 0;
  InFlightWindow window_;
};

// Sequential pipelined write of one remote file from an offset.
class SftpFileWriter {
 public:
  explicit SftpFileWriter(SftpFile& file, std::uint64_t offset = 0);
  // Sends `data` in requests of the write length, waiting for the oldest replies while the window
  // is full. The first failure is returned here or by `finish`.
  utils::Result<void> write(std::span<const std::uint8_t> data);
  // Waits for every request still in flight.
  utils::Result<void> finish();
  std::uint64_t offset() const { return next_offset_; }
  // The offset below which every write has been acknowledged.
  std::uint64_t acknowledged_offset() const { return next_offset_ - in_flight_; }

 private:
  struct Request {
    std::uint64_t length;
    PendingReply reply;
  };
  utils::Result<void> collect_one();

  SftpFile& file_;
  std::uint64_t next_offset_;
  std::uint64_t in_flight_ = 0;
  std::optional<utils::Error> failed_;
  std::deque<Request> requests_;
  InFlightWindow window_;
};

}  // namespace core::ssh::sftp
