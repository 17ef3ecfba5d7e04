// The HTTP CONNECT client exchange against whatever a proxy answers, in any split of its reply.
#include <optional>

#include "core/proxy/fuzz/negotiation.hpp"
#include "core/proxy/http_connect.hpp"

int fuzz_one(std::span<const std::byte> data) {
  fuzz::InputCursor cursor(data);
  const std::uint8_t shape = cursor.byte();
  std::optional<core::proxy::ProxyCredentials> credentials;
  if (shape & 1) credentials = core::proxy::ProxyCredentials{"user", "secret"};
  fuzz::proxy::run_both_ways(cursor, [&] {
    return core::proxy::HttpConnectNegotiator("target.example", 443, credentials);
  });
  return 0;
}
