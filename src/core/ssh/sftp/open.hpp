#pragma once
// Opens SFTP sessions on a live SSH connection: a fresh "session" channel, the "sftp" subsystem
// request and its answer, then the SFTP start-up on the channel.
#include <memory>
#include <string_view>

#include "core/ssh/connection.hpp"
#include "core/ssh/sftp/byte_channel.hpp"
#include "core/ssh/sftp/session.hpp"
#include "utils/error.hpp"

namespace core::ssh::sftp {

// An SSH channel seen as a byte stream. Data is taken off the channel's queue on the runtime pool
// (one drain at a time, woken by the channel's notifier), so no thread waits on it. Dropping it
// closes the channel on the actor.
class SshByteChannel : public ByteChannel {
 public:
  explicit SshByteChannel(SshChannel channel, std::chrono::milliseconds write_timeout = std::chrono::seconds(10));
  ~SshByteChannel() override;

  void start(DataHandler on_data, EndHandler on_end) override;
  utils::Result<void> write(std::span<const std::uint8_t> data) override;
  void close() override;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
  std::chrono::milliseconds write_timeout_;
};

// "Failed to open channel (AdministrativelyProhibited)" and the others, from libssh's refusal text
// ("… error (1) …"); other texts pass through unchanged.
std::string channel_open_error_text(std::string_view libssh_text);

inline constexpr std::string_view kSubsystemRefusedText = "the server refused the SFTP subsystem";
inline constexpr std::string_view kSubsystemTimeoutText = "Timeout";
inline constexpr std::string_view kTimedOutText = "timed out";  // the connection's own deadline text
// "the server refused the SFTP subsystem (Channel request subsystem failed)".
std::string subsystem_refused_text(std::string_view libssh_text);

// The receive window of an SFTP channel. A profile window above libssh's own top-up
// (kLargeWindowThreshold) puts the channel in large-window reading; such a channel keeps at least
// kSftpReadWindow open, which is what the streamed reader keeps in flight (kMaxStreamInFlight):
// with a smaller window the server stops at the window a round trip before the reads run out, and
// a download over a long round trip is held to one window per round trip. Smaller windows and 0
// (libssh's default) are left as they are.
inline constexpr std::uint32_t kLargeWindowThreshold = 1'280'000;
inline constexpr std::uint32_t kSftpReadWindow = 2 * kMaxStreamInFlight;
std::uint32_t sftp_channel_window(std::uint32_t profile_window);

// A refused subsystem fails at once with `subsystem_refused_text`; no answer within the request
// time-out is "Timeout", as a start-up without an answer is.
utils::Result<std::unique_ptr<SftpSession>> open_sftp_session(SshConnection& connection, SessionOptions options = {});

}  // namespace core::ssh::sftp
