#pragma once
#include <cstdint>
#include <string>

namespace core::text {

// One number and one Chinese unit: minutes below an hour (negative counts included), then hours,
// days, months of 30 days and years of 365 days, each truncated: 125 gives "2分钟".
std::string format_uptime(std::int64_t seconds);

}  // namespace core::text
