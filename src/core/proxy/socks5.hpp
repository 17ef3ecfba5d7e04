#pragma once
// SOCKS5 client exchange (RFC 1928, RFC 1929 user name and password) as a pure state machine over
// bytes: it produces what to send, consumes what it is given exactly up to the end of the proxy's
// reply, and ends in done or failed (with a text). The target is never resolved here: a name goes to
// the proxy as a domain name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace core::proxy {

struct ProxyCredentials {
  std::string username;
  std::string password;
};

class Socks5Negotiator {
 public:
  enum class State { Running, Done, Failed };

  // Fails before anything is sent when the host, user name or password is longer than 255 bytes.
  static utils::Result<Socks5Negotiator> start(std::string target_host, std::uint16_t target_port,
                                               std::optional<ProxyCredentials> credentials);

  // Bytes to send now (the greeting first); empty when waiting for the proxy.
  std::string take_output();
  // Consumes from `input` what belongs to the proxy's replies and returns how much it took; bytes
  // after the final reply are not taken (they belong to the tunnelled protocol).
  std::size_t feed(std::string_view input);
  // The proxy closed the connection before its reply was complete.
  void end_of_input();

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  enum class Step { Method, Auth, Reply, Finished };
  Socks5Negotiator() = default;
  void fail(std::string text);
  void send_request();
  // Bytes still needed before the current reply can be judged, given what is buffered.
  std::size_t needed() const;
  void judge();

  std::string host_;
  std::uint16_t port_ = 0;
  std::optional<ProxyCredentials> credentials_;
  std::string output_;
  std::string reply_;
  Step step_ = Step::Method;
  State state_ = State::Running;
  std::string error_;
};

}  // namespace core::proxy
