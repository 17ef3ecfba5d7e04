// The SOCKS5 client exchange against whatever a proxy answers, in any split of its replies.
#include <optional>

#include "core/proxy/fuzz/negotiation.hpp"
#include "core/proxy/socks5.hpp"

int fuzz_one(std::span<const std::byte> data) {
  fuzz::InputCursor cursor(data);
  const std::uint8_t shape = cursor.byte();
  std::optional<core::proxy::ProxyCredentials> credentials;
  if (shape & 1) credentials = core::proxy::ProxyCredentials{"user", "secret"};
  const char* host = (shape & 2) ? "192.0.2.7" : (shape & 4) ? "2001:db8::1" : "target.example";
  fuzz::proxy::run_both_ways(cursor, [&] {
    auto negotiator = core::proxy::Socks5Negotiator::start(host, 443, credentials);
    fuzz::check(negotiator.has_value(), "short names start");
    return std::move(*negotiator);
  });
  return 0;
}
