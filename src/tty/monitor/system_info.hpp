#pragma once
// One sample of a monitored server, as the remote script writes it to output.stats, and its
// strict reader. Every key is required except `runtime`; numbers are never texts and texts never
// numbers; a key twice is an error; unknown keys are skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"
#include "utils/json/record.hpp"

namespace tty::monitor {

struct CpuInfo {
  std::string name;
  std::uint64_t load_user = 0;
  std::uint64_t load_system = 0;
  std::uint64_t load_idle = 0;
  std::uint64_t load_total = 0;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("CpuInfo", field("name", &CpuInfo::name), field("loadUser", &CpuInfo::load_user),
                               field("loadSystem", &CpuInfo::load_system), field("loadIdle", &CpuInfo::load_idle),
                               field("loadTotal", &CpuInfo::load_total));
  }
};

struct FileSystemInfo {
  std::string fs;
  std::string type;
  std::uint64_t size = 0;       // KiB
  std::uint64_t available = 0;  // KiB
  std::string percent;
  std::string mount;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("FileSystemInfo", field("fs", &FileSystemInfo::fs), field("type", &FileSystemInfo::type),
                               field("size", &FileSystemInfo::size), field("available", &FileSystemInfo::available),
                               field("percent", &FileSystemInfo::percent), field("mount", &FileSystemInfo::mount));
  }
};

struct FileSystemStats {
  std::string device;
  std::uint64_t rx_per_sec = 0;
  std::uint64_t wx_per_sec = 0;
  std::string source;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("FileSystemStats", field("device", &FileSystemStats::device),
                               field("rxPerSec", &FileSystemStats::rx_per_sec),
                               field("wxPerSec", &FileSystemStats::wx_per_sec), field("source", &FileSystemStats::source));
  }
};

struct MemoryInfo {  // KiB throughout
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  std::uint64_t used = 0;
  std::uint64_t buffcache = 0;
  std::uint64_t swap_total = 0;
  std::uint64_t swap_used = 0;
  std::uint64_t swap_free = 0;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("MemoryInfo", field("total", &MemoryInfo::total), field("free", &MemoryInfo::free),
                               field("used", &MemoryInfo::used), field("buffcache", &MemoryInfo::buffcache),
                               field("swapTotal", &MemoryInfo::swap_total), field("swapUsed", &MemoryInfo::swap_used),
                               field("swapFree", &MemoryInfo::swap_free));
  }
};

struct NetworkStat {
  std::string name;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes_per_sec = 0;
  std::uint64_t tx_bytes_per_sec = 0;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("NetworkStat", field("name", &NetworkStat::name), field("rxBytes", &NetworkStat::rx_bytes),
                               field("txBytes", &NetworkStat::tx_bytes),
                               field("rxBytesPerSec", &NetworkStat::rx_bytes_per_sec),
                               field("txBytesPerSec", &NetworkStat::tx_bytes_per_sec));
  }
};

struct OperatingSystem {
  std::string type;
  std::string id;
  std::string version;
  std::string version_id;
  std::string pretty_name;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("OperatingSystem", field("type", &OperatingSystem::type), field("id", &OperatingSystem::id),
                               field("version", &OperatingSystem::version),
                               field("versionId", &OperatingSystem::version_id),
                               field("prettyName", &OperatingSystem::pretty_name));
  }
};

struct TimeInfo {
  std::string timezone;
  std::int64_t timestamp = 0;
  std::string uptime;  // seconds as decimal text
  std::string timezone_name;
  std::optional<std::string> runtime;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("TimeInfo", field("timezone", &TimeInfo::timezone),
                               field("timestamp", &TimeInfo::timestamp), field("uptime", &TimeInfo::uptime),
                               field("timezoneName", &TimeInfo::timezone_name), field("runtime", &TimeInfo::runtime));
  }
};

struct SystemInfo {
  std::vector<CpuInfo> cpu;  // the whole machine first, then one entry per core
  std::vector<FileSystemInfo> fs_size;
  std::vector<FileSystemStats> fs_stats;
  MemoryInfo memory;
  std::vector<NetworkStat> network_stat;
  OperatingSystem os;
  TimeInfo time;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("SystemInfo", field("cpu", &SystemInfo::cpu), field("fsSize", &SystemInfo::fs_size),
                               field("fsStats", &SystemInfo::fs_stats), field("memory", &SystemInfo::memory),
                               field("networkStat", &SystemInfo::network_stat), field("os", &SystemInfo::os),
                               field("time", &SystemInfo::time));
  }
};

// The whole output of the monitor command as one sample; the error text ends with the place where
// reading stopped (" at line L column C").
utils::Result<SystemInfo> parse_system_info(std::string_view document);

}  // namespace tty::monitor
