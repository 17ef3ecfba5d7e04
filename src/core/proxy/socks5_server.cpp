#include "core/proxy/socks5_server.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

namespace core::proxy {

std::string socks5_reply(std::uint8_t code) {
  return std::string{'\x05', static_cast<char>(code), '\x00', '\x01', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00'};
}

Socks5ServerStep Socks5ServerHandshake::fail(std::string error, std::string reply) {
  phase_ = Phase::Done;
  buffer_.clear();
  Socks5ServerStep step;
  step.outcome = Socks5ServerStep::Outcome::Failed;
  step.error = std::move(error);
  step.to_write = std::move(reply);
  return step;
}

Socks5ServerStep Socks5ServerHandshake::feed(std::string_view bytes) {
  buffer_.append(bytes);
  Socks5ServerStep step;
  auto at = [this](std::size_t i) { return static_cast<std::uint8_t>(buffer_[i]); };

  if (phase_ == Phase::Greeting) {
    if (buffer_.empty()) return step;
    if (at(0) != 5) return fail(fmt::format("unsupported SOCKS version {}", at(0)));
    if (buffer_.size() < 2) return step;
    const std::size_t greeting = 2 + at(1);
    if (buffer_.size() < greeting) return step;
    // No authentication, whatever the client offered.
    step.to_write = std::string("\x05\x00", 2);
    buffer_.erase(0, greeting);
    phase_ = Phase::Request;
  }

  if (phase_ == Phase::Request) {
    if (buffer_.empty()) return step;
    if (at(0) != 5) {
      auto failed = fail(fmt::format("unsupported SOCKS version {}", at(0)));
      failed.to_write = step.to_write + failed.to_write;
      return failed;
    }
    if (buffer_.size() < 4) return step;
    const std::uint8_t command = at(1);
    const std::uint8_t type = at(3);
    if (command != 1) {
      auto failed = fail(fmt::format("SOCKS command not supported: {}", command), socks5_reply(kSocks5CommandNotSupported));
      failed.to_write = step.to_write + failed.to_write;
      return failed;
    }
    std::size_t address_end = 0;
    if (type == 1) {
      address_end = 4 + 4;
    } else if (type == 4) {
      address_end = 4 + 16;
    } else if (type == 3) {
      if (buffer_.size() < 5) return step;
      if (at(4) == 0) {
        auto failed = fail("empty domain name in SOCKS request");
        failed.to_write = step.to_write + failed.to_write;
        return failed;
      }
      address_end = 5 + at(4);
    } else {
      auto failed = fail(fmt::format("SOCKS address type not supported: {}", type), socks5_reply(kSocks5AddressNotSupported));
      failed.to_write = step.to_write + failed.to_write;
      return failed;
    }
    if (buffer_.size() < address_end + 2) return step;

    Socks5Target target;
    if (type == 1 || type == 4) {
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(type == 1 ? AF_INET : AF_INET6, buffer_.data() + 4, text, sizeof text);
      target.host = text;
    } else {
      target.host = buffer_.substr(5, at(4));
      target.is_domain = true;
    }
    target.port = static_cast<std::uint16_t>((at(address_end) << 8) | at(address_end + 1));
    step.outcome = Socks5ServerStep::Outcome::Ready;
    step.target = std::move(target);
    step.rest = buffer_.substr(address_end + 2);
    buffer_.clear();
    phase_ = Phase::Done;
  }
  return step;
}

}  // namespace core::proxy
