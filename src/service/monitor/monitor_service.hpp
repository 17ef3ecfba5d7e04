#pragma once
// The server monitor of an SSH terminal: the summary and the charts over the samples its sampler
// keeps. Every failure is written once on "app" at Error (the bare text) and returned with it.
#include <memory>
#include <optional>

#include "service/history/history_cmd_service.hpp"
#include "tty/monitor/charts.hpp"
#include "tty/monitor/login_history.hpp"
#include "tty/monitor/process_list.hpp"
#include "tty/monitor/traffic.hpp"
#include "tty/shell_manager/manager.hpp"
#include "tty/shell_manager/token.hpp"
#include "utils/error.hpp"

namespace service {

class MonitorService {
 public:
  MonitorService(std::shared_ptr<tty::ShellManager> shells, std::shared_ptr<const HistoryCmdService> history);

  // Quick and local (no network, no database): answered on the caller's thread. None until the
  // first sample has come.
  utils::Result<std::optional<tty::monitor::ResourceSummary>> brief_resource_info(
      const tty::ChannelToken& channel) const;
  utils::Result<std::optional<tty::monitor::MonitorChartData>> brief_resource_info_list(
      const tty::ChannelToken& channel) const;

  // `top` joined with `ps`; with `task`, only rows whose command line holds it (any letter case).
  utils::Result<std::vector<tty::monitor::ProcessRow>> process_tree(const tty::ChannelToken& channel,
                                                                    const std::optional<std::string>& task) const;
  // Signals one process (`kill`, or `kill -9` when `hard`). Only a plain process number is sent:
  // "-1" or "0" would signal every process of the user or its group.
  utils::Result<void> kill_task(const tty::ChannelToken& channel, const std::string& pid, bool hard) const;

  // The server's current sessions, recent logins and failed attempts, filtered, at most `limit`.
  utils::Result<std::vector<tty::monitor::UserLoginRecord>> user_login_info(
      const tty::ChannelToken& channel, const tty::monitor::LoginFilters& filters,
      std::optional<std::uint64_t> limit) const;

  // The server's TCP connections grouped by listener or process, with the bytes of one second;
  // `pid` and `port` (when not empty) keep only that process or local port. Takes over a second.
  utils::Result<std::vector<tty::monitor::NetConnection>> traffic_analysis(const tty::ChannelToken& channel,
                                                                           const std::optional<std::string>& pid,
                                                                           const std::optional<std::string>& port) const;

  // Takes the remote shell's history file (read whole over SFTP) as the session's history. The path
  // comes from the server, so only a regular file of at most 64 MiB is read; nothing is replaced
  // unless the whole file was read.
  utils::Result<void> sync_history(const tty::ChannelToken& channel, const std::string& history_file,
                                   const std::string& session_id) const;

 private:
  std::shared_ptr<tty::ShellManager> shells_;
  std::shared_ptr<const HistoryCmdService> history_;
};

}  // namespace service
