#pragma once
// HTTP CONNECT exchange as a pure state machine over bytes. The request is built byte for byte;
// the reply is read up to the blank line that ends its header (at most 8 KiB) and judged by its
// status line alone: "HTTP/1.x 200" with any reason phrase. Bytes after the header are not taken.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/proxy/socks5.hpp"

namespace core::proxy {

class HttpConnectNegotiator {
 public:
  enum class State { Running, Done, Failed };
  static constexpr std::size_t kMaxHeader = 8192;
  static constexpr std::size_t kMaxShownReply = 1024;

  HttpConnectNegotiator(const std::string& target_host, std::uint16_t target_port,
                        const std::optional<ProxyCredentials>& credentials);

  std::string take_output();
  // Takes bytes up to and including the header's end; returns how many it took.
  std::size_t feed(std::string_view input);
  void end_of_input();

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  void fail_with_reply();
  std::string output_;
  std::string header_;
  State state_ = State::Running;
  std::string error_;
};

// Text for bytes that may not be UTF-8: each ill-formed sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace core::proxy
