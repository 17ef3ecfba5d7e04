#include "core/proxy/http_connect.hpp"

#include <fmt/format.h>

#include "utils/base64.hpp"
#include "utils/json/utf8.hpp"

namespace core::proxy {

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    std::size_t bad = 0;
    std::size_t n = utils::json::detail::utf8_sequence(p, end, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      p += bad;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

HttpConnectNegotiator::HttpConnectNegotiator(const std::string& target_host, std::uint16_t target_port,
                                             const std::optional<ProxyCredentials>& credentials) {
  std::string target = fmt::format("{}:{}", target_host, target_port);
  output_ = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", target, target);
  if (credentials) {
    std::string pair = credentials->username + ":" + credentials->password;
    output_ += "Proxy-Authorization: Basic " + utils::base64_encode(pair) + "\r\n";
  }
  output_ += "\r\n";
}

std::string HttpConnectNegotiator::take_output() { return std::exchange(output_, {}); }

void HttpConnectNegotiator::fail_with_reply() {
  state_ = State::Failed;
  std::string_view shown(header_);
  if (shown.size() > kMaxShownReply) shown = shown.substr(0, kMaxShownReply);
  error_ = fmt::format("HTTP Proxy connection failed: {}", decode_utf8_lossy(shown));
}

std::size_t HttpConnectNegotiator::feed(std::string_view input) {
  if (state_ != State::Running) return 0;
  std::size_t taken = 0;
  while (taken < input.size()) {
    header_ += input[taken++];
    std::size_t n = header_.size();
    if (n >= 4 && header_.compare(n - 4, 4, "\r\n\r\n") == 0) {
      std::string_view line(header_.data(), header_.find("\r\n"));
      // "HTTP/1." digit " 200", then the end of the line or a reason phrase.
      bool ok = line.size() >= 12 && line.substr(0, 7) == "HTTP/1." && line[7] >= '0' && line[7] <= '9' &&
                line.substr(8, 4) == " 200" && (line.size() == 12 || line[12] == ' ');
      if (ok) {
        state_ = State::Done;
      } else {
        fail_with_reply();
      }
      return taken;
    }
    if (n >= kMaxHeader) {
      fail_with_reply();
      return taken;
    }
  }
  return taken;
}

void HttpConnectNegotiator::end_of_input() {
  if (state_ == State::Running) fail_with_reply();
}

}  // namespace core::proxy
