#include "tty/monitor/charts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/text/text_helpers.hpp"
#include "tty/monitor/saturating.hpp"

namespace tty::monitor {
namespace {

// part / whole × 100 in float; 0 for an empty whole.
float share(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  return static_cast<float>(part) / static_cast<float>(whole) * 100.0f;
}

float busy(const CpuInfo& cpu) {
  if (cpu.load_total == 0) return 0;
  return (1.0f - static_cast<float>(cpu.load_idle) / static_cast<float>(cpu.load_total)) * 100.0f;
}

float rounded(float value) { return std::round(value); }

std::uint64_t kib_to_bytes(std::uint64_t kib) {
  return kib > std::numeric_limits<std::uint64_t>::max() / 1024 ? std::numeric_limits<std::uint64_t>::max() : kib * 1024;
}

std::uint64_t rx_sum(const SystemInfo& s) {
  std::uint64_t sum = 0;
  for (const auto& net : s.network_stat) sum = saturating_add(sum, net.rx_bytes_per_sec);
  return sum;
}

std::uint64_t tx_sum(const SystemInfo& s) {
  std::uint64_t sum = 0;
  for (const auto& net : s.network_stat) sum = saturating_add(sum, net.tx_bytes_per_sec);
  return sum;
}

bool equals_ignoring_case(std::string_view text, std::string_view word) {
  return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The mount lies below the anchor: "/" holds every absolute mount, else equal, or the anchor
// followed by "/".
bool below(std::string_view mount, std::string_view anchor) {
  if (anchor == "/") return mount.starts_with('/');
  if (mount == anchor) return true;
  return mount.size() > anchor.size() && mount.starts_with(anchor) && mount[anchor.size()] == '/';
}

}  // namespace

utils::Result<double> parse_uptime_seconds(std::string_view text) {
  if (text.empty()) return utils::fail("cannot parse float from empty string");
  std::string_view body = text;
  const bool negative = body.front() == '-';
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return utils::fail("invalid float literal");
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    if (i == exponent_start) return utils::fail("invalid float literal");
  }
  if (i != body.size()) return utils::fail("invalid float literal");

  double value = 0;
  auto parsed = std::from_chars(body.data(), body.data() + body.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Past the double range the text is still a number: overflow is infinite, underflow zero.
    const auto e = body.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return sign * value;
}

utils::Result<TimeInfo> time_with_runtime(const TimeInfo& time) {
  auto seconds = parse_uptime_seconds(time.uptime);
  if (!seconds) return std::unexpected(seconds.error());
  const double whole = std::round(*seconds);
  std::int64_t count = 0;
  if (std::isnan(whole))
    count = 0;
  else if (whole >= 9223372036854775807.0)
    count = std::numeric_limits<std::int64_t>::max();
  else if (whole <= -9223372036854775808.0)
    count = std::numeric_limits<std::int64_t>::min();
  else
    count = static_cast<std::int64_t>(whole);
  TimeInfo out = time;
  out.runtime = core::text::format_uptime(count);
  return out;
}

utils::Result<std::optional<ResourceSummary>> brief_resource_info(const std::deque<SystemInfo>& samples) {
  if (samples.empty()) return std::nullopt;
  const SystemInfo& newest = samples.back();
  if (newest.cpu.empty()) return utils::fail(std::string(kNoCpuText));
  auto time = time_with_runtime(newest.time);
  if (!time) return std::unexpected(time.error());

  ResourceSummary summary;
  summary.cpu_percentage = rounded(busy(newest.cpu.front()));
  summary.mem_percentage = rounded(share(newest.memory.used, newest.memory.total));
  std::uint64_t size = 0;
  std::uint64_t available = 0;
  for (const auto& fs : newest.fs_size) {
    size = saturating_add(size, fs.size);
    available = saturating_add(available, fs.available);
  }
  summary.disk = share(available > size ? 0 : size - available, size);
  summary.swap_percentage =
      newest.memory.swap_total == 0
          ? 0.0f
          : rounded((1.0f - static_cast<float>(newest.memory.swap_free) / static_cast<float>(newest.memory.swap_total)) *
                    100.0f);
  summary.upload_speed = tx_sum(newest);
  summary.download_speed = rx_sum(newest);
  summary.os_info = newest.os;
  summary.time_info = std::move(*time);
  return summary;
}

std::vector<DiskMonitorData> group_disks(const SystemInfo& sample) {
  const auto& stats = sample.fs_stats;
  const auto& sizes = sample.fs_size;
  // Device position → member positions in fs_size; the first matching device wins.
  std::vector<std::vector<std::size_t>> members(stats.size());
  std::vector<std::vector<std::size_t>> direct(stats.size());
  struct Anchor {
    std::string_view mount;
    std::size_t device;
  };
  std::vector<Anchor> anchors;
  std::vector<bool> has_device(sizes.size(), false);
  for (std::size_t f = 0; f < sizes.size(); ++f) {
    for (std::size_t d = 0; d < stats.size(); ++d) {
      if (!contains(sizes[f].fs, stats[d].device)) continue;
      // Devices of equal text share one member list: the map in the grouping is keyed by text.
      std::size_t key = d;
      for (std::size_t e = 0; e < d; ++e)
        if (stats[e].device == stats[d].device) {
          key = e;
          break;
        }
      members[key].push_back(f);
      direct[key].push_back(f);
      anchors.push_back({sizes[f].mount, key});
      has_device[f] = true;
      break;
    }
  }
  for (std::size_t f = 0; f < sizes.size(); ++f) {
    if (has_device[f]) continue;
    const Anchor* best = nullptr;
    for (const auto& anchor : anchors)
      if (below(sizes[f].mount, anchor.mount) && (best == nullptr || anchor.mount.size() >= best->mount.size()))
        best = &anchor;
    if (best != nullptr) members[best->device].push_back(f);
  }

  std::vector<DiskMonitorData> disks;
  disks.reserve(stats.size());
  for (std::size_t d = 0; d < stats.size(); ++d) {
    std::size_t key = d;
    for (std::size_t e = 0; e < d; ++e)
      if (stats[e].device == stats[d].device) {
        key = e;
        break;
      }
    DiskMonitorData disk;
    disk.name = stats[d].device;
    disk.rx_per_sec = stats[d].rx_per_sec;
    disk.wx_per_sec = stats[d].wx_per_sec;
    for (std::size_t f : members[key]) {
      const auto& fs = sizes[f];
      MountMonitorData mount;
      mount.mount_point = fs.mount;
      mount.size = kib_to_bytes(fs.size);
      mount.available = kib_to_bytes(fs.available);
      mount.used = kib_to_bytes(fs.available > fs.size ? 0 : fs.size - fs.available);
      mount.used_percentage = fs.percent;
      std::erase(mount.used_percentage, '%');
      disk.mounts.push_back(std::move(mount));
    }
    std::uint64_t size = 0;
    std::uint64_t available = 0;
    for (std::size_t f : direct[key]) {
      size = saturating_add(size, sizes[f].size);
      available = saturating_add(available, sizes[f].available);
      if (disk.type.empty()) disk.type = sizes[f].type;
    }
    const std::uint64_t used = available > size ? 0 : size - available;
    disk.total = kib_to_bytes(size);
    disk.used = kib_to_bytes(used);
    disk.free = kib_to_bytes(available);
    disk.percentage = rounded(share(used, size));
    disks.push_back(std::move(disk));
  }
  return disks;
}

utils::Result<std::optional<MonitorChartData>> resource_chart(const std::deque<SystemInfo>& samples) {
  if (samples.empty()) return std::nullopt;
  const SystemInfo& newest = samples.back();
  // The frame's figure and cores come from the newest sample's machine line; without one there is
  // nothing to chart, as in the summary.
  if (newest.cpu.empty()) return utils::fail(std::string(kNoCpuText));
  auto time = time_with_runtime(newest.time);
  if (!time) return std::unexpected(time.error());

  MonitorChartData chart;
  auto& cpu = chart.cpu_monitor_data;
  auto& mem = chart.mem_monitor_data;
  auto& net = chart.net_work_monitor_data;
  cpu.percentages.reserve(samples.size());
  mem.percentages.reserve(samples.size());
  net.rx_bytes_per_secs.reserve(samples.size());
  net.tx_bytes_per_secs.reserve(samples.size());
  for (const auto& sample : samples) {
    cpu.percentages.push_back(sample.cpu.empty() ? 0.0f : busy(sample.cpu.front()));
    mem.percentages.push_back(rounded(share(sample.memory.used, sample.memory.total)));
    net.rx_bytes_per_secs.push_back(rx_sum(sample));
    net.tx_bytes_per_secs.push_back(tx_sum(sample));
  }
  cpu.percentage = rounded(cpu.percentages.back());
  for (std::size_t i = 1; i < newest.cpu.size(); ++i) cpu.cores.push_back(rounded(busy(newest.cpu[i])));
  mem.total = kib_to_bytes(newest.memory.total);
  mem.used = kib_to_bytes(newest.memory.used);
  mem.free = kib_to_bytes(newest.memory.free);
  mem.buffer = kib_to_bytes(newest.memory.buffcache);
  net.rx_bytes_per_sec = net.rx_bytes_per_secs.back();
  net.tx_bytes_per_sec = net.tx_bytes_per_secs.back();
  chart.disks = group_disks(newest);
  chart.time = std::move(*time);
  return chart;
}

}  // namespace tty::monitor
