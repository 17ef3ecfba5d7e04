#pragma once
// The server side of a SOCKS5 handshake (RFC 1928) as a pure state machine: bytes in, bytes to
// write and an outcome out. It authenticates nobody (every greeting is answered with method 00,
// whatever it lists) and accepts CONNECT only. The caller connects to the target and writes the
// final reply itself, so a refused target can still be told apart from a malformed request.
//
//   Socks5ServerHandshake handshake;
//   auto step = handshake.feed(bytes_read);
//   write(step.to_write);
//   if (step.outcome == Socks5ServerStep::Outcome::Ready) connect(step.target), then step.rest.
//
// Nothing is allocated from a length the client claims: the machine keeps only what was received,
// and a greeting or request is at most 262 bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace core::proxy {

struct Socks5Target {
  std::string host;  // IPv4 dotted, IPv6 without brackets, or the domain name as sent
  std::uint16_t port = 0;
  bool is_domain = false;
};

struct Socks5ServerStep {
  enum class Outcome { NeedMore, Ready, Failed };
  Outcome outcome = Outcome::NeedMore;
  std::string to_write;  // write before anything else; on Failed, write it and then close
  Socks5Target target;   // Ready only
  std::string rest;      // Ready only: bytes the client sent after its request
  std::string error;     // Failed only
};

// The ten-byte replies with bound address 0.0.0.0:0.
std::string socks5_reply(std::uint8_t code);
inline constexpr std::uint8_t kSocks5Succeeded = 0x00;
inline constexpr std::uint8_t kSocks5GeneralFailure = 0x01;
inline constexpr std::uint8_t kSocks5HostUnreachable = 0x04;
inline constexpr std::uint8_t kSocks5CommandNotSupported = 0x07;
inline constexpr std::uint8_t kSocks5AddressNotSupported = 0x08;

class Socks5ServerHandshake {
 public:
  // Takes the next bytes read from the client. After Ready or Failed it must not be fed again.
  Socks5ServerStep feed(std::string_view bytes);

 private:
  enum class Phase { Greeting, Request, Done };
  Socks5ServerStep fail(std::string error, std::string reply = {});
  Phase phase_ = Phase::Greeting;
  std::string buffer_;
};

}  // namespace core::proxy
