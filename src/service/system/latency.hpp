#pragma once
// A TCP connect-time probe, for the latency column of the session list.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace service::system {

inline constexpr std::chrono::milliseconds kLatencyLimit{800};

struct ProbeTarget {
  std::string host;  // without brackets
  std::string port;  // decimal digits, 0–65535
};

// "host" probes port 80; "host:22", "1.2.3.4:22" and "[::1]:22" name their port. Nothing else
// parses (an unbracketed IPv6 text, a port that is not a decimal u16).
std::optional<ProbeTarget> parse_probe_address(std::string_view address);

// Resolves and connects under one `limit` that covers both, then closes at once. `done` receives
// the whole milliseconds the connect took, or -1 on any failure; it is called exactly once, from a
// completion handler on `executor`, and nothing waits on a thread meanwhile.
void measure_latency(boost::asio::any_io_executor executor, std::string address,
                     std::move_only_function<void(std::int64_t)> done,
                     std::chrono::milliseconds limit = kLatencyLimit);

}  // namespace service::system
