#include "tty/sftp_manager/transfer/progress.hpp"

#include <fmt/format.h>

#include <cmath>

#include "tty/sftp_manager/manager.hpp"
#include "utils/uuid.hpp"

namespace tty::sftp_manager {

namespace {
constexpr auto kGate = std::chrono::milliseconds(100);
}

std::optional<double> finite_speed(double bytes_per_second) {
  if (!std::isfinite(bytes_per_second)) return std::nullopt;
  return bytes_per_second;
}

std::string percent_text(double percent) { return fmt::format("{:.2f}", percent); }

void send_transfer_progress(SftpClient& client, const TransferProgress& record) { client.progress.send(record); }

SftpTsEmitter::SftpTsEmitter(std::shared_ptr<const EventEmitter> emit, SteadyNow now)
    : emit_(std::move(emit)), now_(now ? std::move(now) : SteadyNow([] { return std::chrono::steady_clock::now(); })) {}

void SftpTsEmitter::operator()(const TransferProgress& record) {
  const auto now = now_();
  const bool always = record.progress == "0" || record.progress == "100";
  if (!always && last_emit_ && now - *last_emit_ < kGate) return;
  // Set before the emission: a failing sink still counts as having been sent to.
  last_emit_ = now;
  if (emit_ && *emit_) (*emit_)("sftp-ts", utils::json::to_value(record), nullptr);
}

std::string temp_file_name(const utils::time::Clock& clock) {
  std::string uuid = utils::new_uuid_v4();
  std::erase(uuid, '-');
  return utils::time::format_local_compact(clock.now()) + "-" + uuid;
}

std::string temp_file_name() { return temp_file_name(utils::time::SystemClock()); }

}  // namespace tty::sftp_manager
