#pragma once
// The server's processes: one `top` snapshot joined by pid with the command lines of `ps`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/record.hpp"

namespace tty::monitor {

// Every value as the remote tools printed it (trimmed), never a number.
struct ProcessRow {
  std::string pid;
  std::string user;
  std::string mem;
  std::string cpu_percentage;
  std::string mem_percentage;
  std::string process;
  std::string task;
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("ProcessRow", field("pid", &ProcessRow::pid), field("user", &ProcessRow::user),
                               field("mem", &ProcessRow::mem), field("cpu_percentage", &ProcessRow::cpu_percentage),
                               field("mem_percentage", &ProcessRow::mem_percentage),
                               field("process", &ProcessRow::process), field("task", &ProcessRow::task));
  }
};

// The two command lines, run one after the other on their own channels.
inline constexpr std::string_view kTopCommand = " top -b -n 1 | awk 'NR>7 {print  $2, $1,  $9, $10,$6,$12}'";
inline constexpr std::string_view kPsCommand = "ps -e -o pid,comm,command";
inline constexpr std::string_view kProcessListFailedText = "获取进程树命令失败";

// The rows of the `top` text whose pid `ps` listed, in top's order; with `task`, only those whose
// command line holds it, both lower-cased by the Unicode rules.
std::vector<ProcessRow> parse_process_list(std::string_view top, std::string_view ps,
                                           const std::optional<std::string>& task);

}  // namespace tty::monitor
