#include "core/proxy/socks5.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

namespace core::proxy {

namespace {

std::string reply_text(unsigned code) {
  switch (code) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return fmt::format("unknown SOCKS5 reply code {}", code);
  }
}

}  // namespace

utils::Result<Socks5Negotiator> Socks5Negotiator::start(std::string target_host, std::uint16_t target_port,
                                                        std::optional<ProxyCredentials> credentials) {
  if (target_host.size() > 255) return utils::fail("SOCKS5 target host name is longer than 255 bytes");
  if (credentials) {
    if (credentials->username.size() > 255) return utils::fail("SOCKS5 user name is longer than 255 bytes");
    if (credentials->password.size() > 255) return utils::fail("SOCKS5 password is longer than 255 bytes");
  }
  Socks5Negotiator n;
  n.host_ = std::move(target_host);
  n.port_ = target_port;
  n.credentials_ = std::move(credentials);
  // Without credentials only "no authentication" is offered; with them also user name/password.
  n.output_ = n.credentials_ ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  return n;
}

std::string Socks5Negotiator::take_output() { return std::exchange(output_, {}); }

void Socks5Negotiator::fail(std::string text) {
  state_ = State::Failed;
  step_ = Step::Finished;
  error_ = std::move(text);
}

void Socks5Negotiator::send_request() {
  std::string r("\x05\x01\x00", 3);
  unsigned char addr[16];
  if (::inet_pton(AF_INET, host_.c_str(), addr) == 1) {
    r += '\x01';
    r.append(reinterpret_cast<const char*>(addr), 4);
  } else if (::inet_pton(AF_INET6, host_.c_str(), addr) == 1) {
    r += '\x04';
    r.append(reinterpret_cast<const char*>(addr), 16);
  } else {
    r += '\x03';
    r += static_cast<char>(host_.size());
    r += host_;
  }
  r += static_cast<char>(port_ >> 8);
  r += static_cast<char>(port_ & 0xFF);
  output_ += r;
  step_ = Step::Reply;
}

std::size_t Socks5Negotiator::needed() const {
  switch (step_) {
    case Step::Method:
    case Step::Auth:
      return 2 - std::min<std::size_t>(2, reply_.size());
    case Step::Reply: {
      // VER REP RSV ATYP, then the bound address by its type, then the port.
      if (reply_.size() < 2) return 2 - reply_.size();
      if (static_cast<unsigned char>(reply_[1]) != 0) return 0;  // judged on the code alone
      if (reply_.size() < 5) return 5 - reply_.size();
      std::size_t total = 0;
      switch (static_cast<unsigned char>(reply_[3])) {
        case 1: total = 4 + 4 + 2; break;
        case 4: total = 4 + 16 + 2; break;
        case 3: total = 4 + 1 + static_cast<unsigned char>(reply_[4]) + 2; break;
        default: return 0;  // judged as a bad type
      }
      return total > reply_.size() ? total - reply_.size() : 0;
    }
    case Step::Finished:
      return 0;
  }
  return 0;
}

void Socks5Negotiator::judge() {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(reply_[i]); };
  switch (step_) {
    case Step::Method: {
      if (byte(0) != 5) return fail(fmt::format("invalid SOCKS version {} in the proxy's reply", byte(0)));
      unsigned method = byte(1);
      reply_.clear();
      if (method == 0x00) return send_request();
      if (method == 0x02 && credentials_) {
        std::string a("\x01", 1);
        a += static_cast<char>(credentials_->username.size());
        a += credentials_->username;
        a += static_cast<char>(credentials_->password.size());
        a += credentials_->password;
        output_ += a;
        step_ = Step::Auth;
        return;
      }
      if (method == 0xFF) return fail("no acceptable SOCKS5 authentication method");
      return fail(fmt::format("SOCKS5 proxy chose an authentication method that was not offered ({})", method));
    }
    case Step::Auth:
      if (byte(0) != 1) return fail(fmt::format("invalid SOCKS5 authentication version {}", byte(0)));
      if (byte(1) != 0) return fail("SOCKS5 authentication failed");
      reply_.clear();
      return send_request();
    case Step::Reply:
      if (byte(0) != 5) return fail(fmt::format("invalid SOCKS version {} in the proxy's reply", byte(0)));
      if (byte(1) != 0) return fail(reply_text(byte(1)));
      if (byte(3) != 1 && byte(3) != 3 && byte(3) != 4)
        return fail(fmt::format("invalid address type {} in the proxy's reply", byte(3)));
      state_ = State::Done;
      step_ = Step::Finished;
      return;
    case Step::Finished:
      return;
  }
}

std::size_t Socks5Negotiator::feed(std::string_view input) {
  std::size_t taken = 0;
  while (state_ == State::Running && taken < input.size() && output_.empty()) {
    std::size_t want = needed();
    if (want == 0) {
      judge();
      continue;
    }
    std::size_t n = std::min(want, input.size() - taken);
    reply_.append(input.substr(taken, n));
    taken += n;
    if (needed() == 0) judge();
  }
  return taken;
}

void Socks5Negotiator::end_of_input() {
  if (state_ == State::Running) fail("the SOCKS5 proxy closed the connection");
}

}  // namespace core::proxy
