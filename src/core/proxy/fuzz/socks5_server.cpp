// The SOCKS5 server handshake against whatever a client sends, in any split: the same outcome as
// one whole read, replies only of the known forms, and nothing read past the request lost.
#include <string>

#include "core/proxy/socks5_server.hpp"
#include "fuzz/support/fuzz_input.hpp"

namespace {

using core::proxy::Socks5ServerHandshake;
using core::proxy::Socks5ServerStep;

struct Settled {
  Socks5ServerStep::Outcome outcome = Socks5ServerStep::Outcome::NeedMore;
  std::string written;
  std::string host;
  std::uint16_t port = 0;
  std::string rest;  // what follows the request: the step's own rest plus what was not fed
};

template <class Reads>
Settled run(const Reads& reads, std::string_view whole) {
  Socks5ServerHandshake handshake;
  Settled settled;
  std::size_t fed = 0;
  for (std::string_view read : reads) {
    auto step = handshake.feed(read);
    fed += read.size();
    settled.written += step.to_write;
    if (step.outcome != Socks5ServerStep::Outcome::NeedMore) {
      settled.outcome = step.outcome;
      settled.host = step.target.host;
      settled.port = step.target.port;
      if (step.outcome == Socks5ServerStep::Outcome::Ready) settled.rest = step.rest + std::string(whole.substr(fed));
      return settled;
    }
  }
  return settled;
}

}  // namespace

int fuzz_one(std::span<const std::byte> data) {
  fuzz::InputCursor control(data);
  auto reads = fuzz::split_reads(control);
  std::string whole;
  for (auto r : reads) whole += r;
  const auto split = run(reads, whole);
  const auto at_once = run(std::vector<std::string_view>{whole}, whole);
  fuzz::check(split.outcome == at_once.outcome, "the outcome does not depend on the split");
  fuzz::check(split.written == at_once.written, "the replies do not depend on the split");
  fuzz::check(split.host == at_once.host && split.port == at_once.port, "the target does not depend on the split");
  fuzz::check(split.rest == at_once.rest, "no byte after the request is lost");
  fuzz::check(split.written.size() <= 12, "at most the method answer and one reply");
  fuzz::check(split.host.size() <= 255, "a host is at most 255 bytes");
  return 0;
}
