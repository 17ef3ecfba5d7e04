/*
 * Feeds hand-built monitor samples to the functions that turn them into a summary, chart series,
 * disk groups and a bounded history, and compares exact figures and JSON text. Tests start from
 * one small sample and change only the fields they are about. Where a series is passed, the newest
 * sample is the last: it supplies the current figures and can make the call fail, while older ones
 * only add points to the chart. Results carry either an error message or a value, and for the
 * summary that value is itself empty when there are no samples.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tty/monitor/charts.hpp"
#include "utils/json/record.hpp"

namespace {

using namespace tty::monitor;

// Processor load comes out as (total - idle) / total, so sample(25, 100) stands for 75 percent.
// Memory is 375 of 1000, or 37.5 percent, chosen to show the rounding to 38. The uptime must be a
// readable number, since an empty one is an error.
SystemInfo sample(std::uint64_t idle, std::uint64_t total) {
  SystemInfo s;
  s.cpu.push_back({"cpu", 0, 0, idle, total});
  s.memory.total = 1000;
  s.memory.used = 375;
  s.time.uptime = "59";
  return s;
}

TEST(ResourceSummary, FiguresOfTheNewestSample) {
  SystemInfo s = sample(25, 100);
  s.memory.swap_total = 1000;
  s.memory.swap_free = 250;
  s.fs_size = {{"/dev/sda1", "ext4", 100, 50, "50%", "/"}, {"/dev/sdb1", "ext4", 300, 150, "50%", "/data"}};
  s.network_stat = {{"eth0", 0, 0, 5, 10}, {"eth1", 0, 0, 7, 32}};
  // The last field holds an old runtime text that the summary must replace with one worked out
  // from the uptime.
  s.time = {"+0100", 17, "90061.6", "Europe/Berlin", "stale"};
  // The older sample has a load of 100 percent, so the 75 shows that only the newest counts. Disk
  // is 200 used of 400 over both file systems, swap 750 of 1000, upload 10 + 32 and download 5 +
  // 7.
  auto summary = brief_resource_info({sample(0, 100), s});
  ASSERT_TRUE(summary && *summary);
  EXPECT_EQ(utils::json::to_text(**summary),
            R"({"cpu_percentage":75.0,"mem_percentage":38.0,"disk":50.0,"swap_percentage":75.0,"upload_speed":42,)"
            R"("download_speed":12,"os_info":{"type":"","id":"","version":"","versionId":"","prettyName":""},)"
            R"("timeInfo":{"timezone":"+0100","timestamp":17,"uptime":"90061.6","timezoneName":"Europe/Berlin","runtime":"1天"}})");
}

TEST(ResourceSummary, EmptyZeroAndFailingCases) {
  auto none = brief_resource_info({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Every total is zero here, and a plain division would give NaN in place of the 0 expected.
  SystemInfo zero = sample(0, 0);
  zero.memory = {};
  auto zeros = brief_resource_info({zero});
  ASSERT_TRUE(zeros && *zeros);
  EXPECT_EQ((*zeros)->cpu_percentage, 0.0f);
  EXPECT_EQ((*zeros)->mem_percentage, 0.0f);
  EXPECT_EQ((*zeros)->disk, 0.0f);
  EXPECT_EQ((*zeros)->swap_percentage, 0.0f);

  SystemInfo no_cpu = sample(0, 1);
  no_cpu.cpu.clear();
  EXPECT_EQ(brief_resource_info({no_cpu}).error().message, "cpu 不存在");
  EXPECT_EQ(resource_chart({no_cpu}).error().message, "cpu 不存在");
  // An older sample without cpu only gives 0 in the series.
  auto chart = resource_chart({no_cpu, sample(1, 3)});
  ASSERT_TRUE(chart && *chart);
  EXPECT_EQ((*chart)->cpu_monitor_data.percentages, (std::vector<float>{0.0f, 66.666664f}));

  SystemInfo bad_uptime = sample(0, 1);
  bad_uptime.time.uptime = "abc";
  EXPECT_EQ(brief_resource_info({bad_uptime}).error().message, "invalid float literal");
  EXPECT_EQ(resource_chart({bad_uptime}).error().message, "invalid float literal");
}

TEST(Uptime, ReadsOnlyDecimalNumbers) {
  struct Case {
    std::string text;
    std::string runtime;  // or the error
  };
  // Only the largest unit is shown: 5000 seconds give one hour. Seconds are rounded first, so 59.5
  // becomes 60 and gives one minute. NaN counts as 0, and infinities stop at the limits of a
  // signed 64-bit integer: the largest, divided by years of 365 days, gives 292471208677, and the
  // smallest is below every larger unit and so comes out in minutes.
  const std::vector<Case> cases = {
      {"59", "0分钟"},     {"3600", "1小时"},      {"5000", "1小时"},   {"90061.6", "1天"},
      {"+1e3", "16分钟"},  {"59.5", "1分钟"},      {".5", "0分钟"},     {"nan", "0分钟"},
      {"NaN", "0分钟"},    {"1e400", "292471208677年"}, {"-inf", "-153722867280912930分钟"},
      {"", "cannot parse float from empty string"}, {"abc", "invalid float literal"},
      {" 1", "invalid float literal"}, {"1 ", "invalid float literal"}, {"nan(1)", "invalid float literal"},
      {"1e", "invalid float literal"}, {"+", "invalid float literal"}, {"0x10", "invalid float literal"},
  };
  for (const auto& c : cases) {
    TimeInfo time;
    time.uptime = c.text;
    auto out = time_with_runtime(time);
    EXPECT_EQ(out ? *out->runtime : out.error().message, c.runtime) << "'" << c.text << "'";
  }
}

TEST(ResourceChart, SeriesAndNewestFigures) {
  SystemInfo newest = sample(1, 3);
  newest.cpu.push_back({"cpu0", 0, 0, 50, 200});
  newest.memory = {2048, 512, 1024, 256, 0, 0, 0};
  newest.network_stat = {{"eth0", 0, 0, 100, 200}};
  newest.time.uptime = "3600";
  std::deque<SystemInfo> samples;
  // With the newest sample added below, the series has 60 points.
  for (int i = 0; i < 59; ++i) samples.push_back(sample(0, 100));
  samples.push_back(newest);
  auto chart = resource_chart(samples);
  ASSERT_TRUE(chart && *chart);
  const auto& c = **chart;
  EXPECT_EQ(c.cpu_monitor_data.percentages.size(), 60u);
  // The current figure is rounded to a whole number, while the processor series keeps 66.666664.
  // The memory series is rounded, as its first value of 38 shows.
  EXPECT_EQ(c.cpu_monitor_data.percentage, 67.0f);
  EXPECT_EQ(c.cpu_monitor_data.cores, std::vector<float>{75.0f});
  EXPECT_EQ(c.mem_monitor_data.total, 2097152u);
  EXPECT_EQ(c.mem_monitor_data.buffer, 256u * 1024);
  EXPECT_EQ(c.mem_monitor_data.percentages.back(), 50.0f);
  EXPECT_EQ(c.mem_monitor_data.percentages.front(), 38.0f);  // 37.5 rounds away from zero
  EXPECT_EQ(c.net_work_monitor_data.rx_bytes_per_sec, 100u);
  // The older samples have no network entries and count as 0 in the series.
  EXPECT_EQ(c.net_work_monitor_data.tx_bytes_per_secs.front(), 0u);
  EXPECT_EQ(*c.time.runtime, "1小时");
  // The float text is the float's own: 66.666664, not its widened double.
  const std::string text = utils::json::to_text(c);
  EXPECT_NE(text.find("66.666664]"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("net_work_monitor_data":{"rx_bytes_per_sec":100,"tx_bytes_per_sec":200,)"), std::string::npos);
  // The reply travels as a JSON value: the same text survives that road.
  EXPECT_EQ(utils::json::to_value(c).dump().find("66.66666412353516"), std::string::npos);
}

TEST(DiskGrouping, DevicesTakeTheirFileSystemsAndTheMountsBelowThem) {
  SystemInfo s = sample(0, 1);
  s.fs_stats = {{"sda", 1, 2, "sda"}, {"sdb", 3, 4, "sdb"}, {"nvme9", 0, 0, "nvme9"}};
  // The fourth field is the free space, so sda1 has 600 used of 1000. The paths test the nesting:
  // /data/tmp lies below /data and goes to sdb, but /database only shares its first letters and
  // falls to the root mount on sda. The relative path belongs to no device.
  s.fs_size = {
      {"/dev/sda1", "ext4", 1000, 400, "60%", "/"},
      {"overlay", "overlay", 50, 10, "80%", "/var/lib/docker/overlay2/x/merged"},
      {"/dev/sdb1", "xfs", 300, 300, "100%%", "/data"},
      {"tmpfs", "tmpfs", 10, 10, "0%", "/data/tmp"},
      {"tmpfs", "tmpfs", 20, 20, "0%", "/database"},
      {"none", "", 5, 5, "0%", "relative"},
  };
  const auto disks = group_disks(s);
  ASSERT_EQ(disks.size(), 3u);
  const auto& sda = disks[0];
  EXPECT_EQ(sda.type, "ext4");
  ASSERT_EQ(sda.mounts.size(), 3u);
  EXPECT_EQ(sda.mounts[0].mount_point, "/");
  EXPECT_EQ(sda.mounts[1].mount_point, "/var/lib/docker/overlay2/x/merged");
  EXPECT_EQ(sda.mounts[2].mount_point, "/database");
  EXPECT_EQ(sda.mounts[0].used_percentage, "60");
  EXPECT_EQ(sda.mounts[0].used, 600u * 1024);
  EXPECT_EQ(sda.total, 1000u * 1024);  // direct members only
  EXPECT_EQ(sda.percentage, 60.0f);
  const auto& sdb = disks[1];
  ASSERT_EQ(sdb.mounts.size(), 2u);
  EXPECT_EQ(sdb.mounts[1].mount_point, "/data/tmp");
  EXPECT_EQ(sdb.mounts[0].used_percentage, "100");
  // Worked out from the sizes, 300 free of 300, and not from the percentage text, which says 100.
  EXPECT_EQ(sdb.percentage, 0.0f);
  const auto& lonely = disks[2];
  EXPECT_TRUE(lonely.mounts.empty());
  EXPECT_EQ(lonely.type, "");
  EXPECT_EQ(lonely.total, 0u);
  EXPECT_EQ(lonely.percentage, 0.0f);
}

TEST(DiskGrouping, AnEmptyDeviceNameHoldsEveryFileSystem) {
  // An empty name is part of every device path, so the first entry claims the file system, and one
  // already claimed is not given to sda again.
  SystemInfo s = sample(0, 1);
  s.fs_stats = {{"", 0, 0, ""}, {"sda", 0, 0, "sda"}};
  s.fs_size = {{"/dev/sda1", "ext4", 10, 5, "50%", "/"}};
  const auto disks = group_disks(s);
  EXPECT_EQ(disks[0].mounts.size(), 1u);
  EXPECT_TRUE(disks[1].mounts.empty());
}

TEST(SampleHistory, KeepsTheNewestSixty) {
  SampleHistory history;
  // Pushes idle values 0 to 60, one more than fits, so the sample with 0 is dropped and 1 becomes
  // the oldest.
  for (std::uint64_t i = 0; i < 61; ++i) history.push(sample(i, 100));
  EXPECT_EQ(history.size(), 60u);
  history.read([](const std::deque<SystemInfo>& samples) {
    EXPECT_EQ(samples.front().cpu[0].load_idle, 1u);
    EXPECT_EQ(samples.back().cpu[0].load_idle, 60u);
    return 0;
  });
}

}  // namespace
