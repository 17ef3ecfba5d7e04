#pragma once
// What the monitor panel shows, computed on demand from a terminal's samples: the brief summary of
// the newest sample and the chart frame over all of them. Ratios are 32-bit floats made from the
// 64-bit counts; amounts of memory and file systems are turned from KiB into bytes.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tty/monitor/sample_history.hpp"
#include "tty/monitor/system_info.hpp"
#include "utils/json/float_kind.hpp"

namespace tty::monitor {

struct ResourceSummary {
  float cpu_percentage = 0;
  float mem_percentage = 0;
  float disk = 0;
  float swap_percentage = 0;
  std::optional<std::uint64_t> upload_speed;
  std::optional<std::uint64_t> download_speed;
  std::optional<OperatingSystem> os_info;
  std::optional<TimeInfo> time_info;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record(
        "ResourceSummary", field("cpu_percentage", &ResourceSummary::cpu_percentage),
        field("mem_percentage", &ResourceSummary::mem_percentage), field("disk", &ResourceSummary::disk),
        field("swap_percentage", &ResourceSummary::swap_percentage),
        field("upload_speed", &ResourceSummary::upload_speed), field("download_speed", &ResourceSummary::download_speed),
        field("os_info", &ResourceSummary::os_info), field("timeInfo", &ResourceSummary::time_info));
  }
};

struct CpuMonitorData {
  float percentage = 0;
  std::vector<float> percentages;
  std::vector<float> cores;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("CpuMonitorData", field("percentage", &CpuMonitorData::percentage),
                               field("percentages", &CpuMonitorData::percentages),
                               field("cores", &CpuMonitorData::cores));
  }
};

struct MemMonitorData {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t free = 0;
  std::uint64_t buffer = 0;
  std::vector<float> percentages;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("MemMonitorData", field("total", &MemMonitorData::total),
                               field("used", &MemMonitorData::used), field("free", &MemMonitorData::free),
                               field("buffer", &MemMonitorData::buffer),
                               field("percentages", &MemMonitorData::percentages));
  }
};

struct NetWorkMonitorData {
  std::uint64_t rx_bytes_per_sec = 0;
  std::uint64_t tx_bytes_per_sec = 0;
  std::vector<std::uint64_t> rx_bytes_per_secs;
  std::vector<std::uint64_t> tx_bytes_per_secs;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("NetWorkMonitorData", field("rx_bytes_per_sec", &NetWorkMonitorData::rx_bytes_per_sec),
                               field("tx_bytes_per_sec", &NetWorkMonitorData::tx_bytes_per_sec),
                               field("rx_bytes_per_secs", &NetWorkMonitorData::rx_bytes_per_secs),
                               field("tx_bytes_per_secs", &NetWorkMonitorData::tx_bytes_per_secs));
  }
};

struct MountMonitorData {
  std::string mount_point;
  std::uint64_t size = 0;
  std::uint64_t available = 0;
  std::uint64_t used = 0;
  std::string used_percentage;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("MountMonitorData", field("mount_point", &MountMonitorData::mount_point),
                               field("size", &MountMonitorData::size), field("available", &MountMonitorData::available),
                               field("used", &MountMonitorData::used),
                               field("used_percentage", &MountMonitorData::used_percentage));
  }
};

struct DiskMonitorData {
  std::string name;
  std::string type;
  std::uint64_t rx_per_sec = 0;
  std::uint64_t wx_per_sec = 0;
  float percentage = 0;
  std::vector<MountMonitorData> mounts;
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t free = 0;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("DiskMonitorData", field("name", &DiskMonitorData::name),
                               field("type", &DiskMonitorData::type), field("rx_per_sec", &DiskMonitorData::rx_per_sec),
                               field("wx_per_sec", &DiskMonitorData::wx_per_sec),
                               field("percentage", &DiskMonitorData::percentage),
                               field("mounts", &DiskMonitorData::mounts), field("total", &DiskMonitorData::total),
                               field("used", &DiskMonitorData::used), field("free", &DiskMonitorData::free));
  }
};

struct MonitorChartData {
  CpuMonitorData cpu_monitor_data;
  MemMonitorData mem_monitor_data;
  NetWorkMonitorData net_work_monitor_data;
  std::vector<DiskMonitorData> disks;
  TimeInfo time;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("MonitorChartData", field("cpu_monitor_data", &MonitorChartData::cpu_monitor_data),
                               field("mem_monitor_data", &MonitorChartData::mem_monitor_data),
                               field("net_work_monitor_data", &MonitorChartData::net_work_monitor_data),
                               field("disks", &MonitorChartData::disks), field("time", &MonitorChartData::time));
  }
};

inline constexpr std::string_view kNoCpuText = "cpu 不存在";

// The uptime text as seconds: an optional sign, digits with an optional fraction and exponent, or
// inf / infinity / nan in any case, nothing else. "cannot parse float from empty string" for "",
// "invalid float literal" for anything else that does not fit.
utils::Result<double> parse_uptime_seconds(std::string_view text);

// The sample's time with its runtime replaced by the uptime in words (90061.6 s gives "1天").
utils::Result<TimeInfo> time_with_runtime(const TimeInfo& time);

// The summary of the newest sample; none for no samples.
utils::Result<std::optional<ResourceSummary>> brief_resource_info(const std::deque<SystemInfo>& samples);
// The chart frame over all samples, oldest first; none for no samples.
utils::Result<std::optional<MonitorChartData>> resource_chart(const std::deque<SystemInfo>& samples);

// The disks of one sample: file systems grouped under the device they live on, or the device
// whose mount they sit below.
std::vector<DiskMonitorData> group_disks(const SystemInfo& sample);

}  // namespace tty::monitor
