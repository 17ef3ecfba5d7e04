#pragma once
// The duplex byte stream an SFTP session runs on. The SSH channel of a connection is one; a pipe to
// a local SFTP server process is another, which lets the session be exercised without SSH.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "utils/error.hpp"

namespace core::ssh::sftp {

class ByteChannel {
 public:
  using DataHandler = std::function<void(std::span<const std::uint8_t>)>;
  using EndHandler = std::function<void(const std::string& reason)>;

  virtual ~ByteChannel() = default;

  // Starts delivering what the peer sends. Calls of `on_data` are serialised and keep stream order;
  // `on_end` comes once, after the last `on_data`, when the stream has ended for any reason. Neither
  // may block: they run on the delivery context of the channel. The channel may be destroyed from
  // inside either of them.
  virtual void start(DataHandler on_data, EndHandler on_end) = 0;

  // Hands all of `data` to the peer in order, blocking while the peer cannot take more. Fails once
  // the channel has ended or was closed.
  virtual utils::Result<void> write(std::span<const std::uint8_t> data) = 0;

  // Ends the channel towards the peer. Never blocks and may be called more than once.
  virtual void close() = 0;
};

}  // namespace core::ssh::sftp
