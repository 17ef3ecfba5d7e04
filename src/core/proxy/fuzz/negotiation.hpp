#pragma once
// Drives a proxy negotiator the way the transport drivers do: the proxy's bytes arrive in reads,
// the negotiator takes what belongs to its replies, what it has to send is collected, and the
// bytes it leaves belong to the next layer. The outcome must not depend on how the reads were cut.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_input.hpp"

namespace fuzz::proxy {

struct Outcome {
  int state = 0;
  std::string error;
  std::string sent;
  std::size_t taken = 0;
  bool operator==(const Outcome&) const = default;
};

template <class Negotiator>
Outcome run(Negotiator negotiator, const std::vector<std::string_view>& reads, bool closed_at_end) {
  Outcome out;
  std::string pending;
  out.sent += negotiator.take_output();
  for (auto read : reads) {
    pending += read;
    for (;;) {
      const std::size_t n = negotiator.feed(pending);
      check(n <= pending.size(), "takes no more than it was given");
      pending.erase(0, n);
      out.taken += n;
      out.sent += negotiator.take_output();
      if (n == 0 || pending.empty()) break;
    }
    if (negotiator.state() != Negotiator::State::Running) break;
  }
  if (closed_at_end) negotiator.end_of_input();
  out.state = static_cast<int>(negotiator.state());
  out.error = negotiator.error();
  if (negotiator.state() == Negotiator::State::Running) {
    check(!closed_at_end, "a closed connection ends the exchange");
  }
  if (negotiator.state() == Negotiator::State::Failed) check(!out.error.empty(), "a failure has a text");
  return out;
}

// Runs the same bytes once in the reads the input chose and once in a single read.
template <class Make>
void run_both_ways(InputCursor& cursor, Make make) {
  const bool closed_at_end = (cursor.byte() & 1) != 0;
  const auto reads = split_reads(cursor);
  std::string whole;
  for (auto r : reads) whole += r;
  const Outcome split = run(make(), reads, closed_at_end);
  const Outcome single = run(make(), std::vector<std::string_view>{whole}, closed_at_end);
  check(split == single, "the split of the proxy's reply does not change the outcome");
}

}  // namespace fuzz::proxy
