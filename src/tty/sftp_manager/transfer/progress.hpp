#pragma once
// What a panel's transfers tell the UI: one `TransferProgress` record per step, handed to the
// panel's progress callback, which the panel's open installs as an `SftpTsEmitter` sending
// "sftp-ts" events.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tty/shell_manager/event_sink.hpp"
#include "utils/json/json.hpp"
#include "utils/time/datetime.hpp"

namespace tty::sftp_manager {

struct SftpClient;

// Every key is written; an absent value is null. `progress` is "0", "100", a two-decimal share,
// or "" in a failure record.
struct TransferProgress {
  std::string file_id;
  std::string file_name;
  std::string state;
  std::string progress;
  std::optional<std::string> save_dir;
  std::optional<double> speed;  // bytes per second; never NaN or infinite (see `with_speed`)
  std::optional<std::string> original_dir;
  std::optional<std::string> group_id;

  static constexpr auto json_record() {
    using utils::json::field;
    using T = TransferProgress;
    return utils::json::record("TransferProgress", field("fileId", &T::file_id), field("fileName", &T::file_name),
                               field("state", &T::state), field("progress", &T::progress),
                               field("saveDir", &T::save_dir), field("speed", &T::speed),
                               field("originalDir", &T::original_dir), field("group_id", &T::group_id));
  }
};

// A speed the UI can show: nothing for a value that is not finite.
std::optional<double> finite_speed(double bytes_per_second);
// A share with two decimals, as every progress record carries it.
std::string percent_text(double percent);

using ProgressCallback = std::function<void(const TransferProgress&)>;

// The panel's callback behind one lock: records of all transfers of a panel go through it one at
// a time, so the emitter's gate sees them in order.
class ProgressCell {
 public:
  void set(ProgressCallback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
  }
  // Calls the callback under the lock; without one the record is dropped.
  void send(const TransferProgress& record) {
    std::lock_guard lock(mutex_);
    if (callback_) callback_(record);
  }

 private:
  std::mutex mutex_;
  ProgressCallback callback_;
};

void send_transfer_progress(SftpClient& client, const TransferProgress& record);

// Sends records as "sftp-ts" events, at most one per 100 ms for the whole panel: a record within
// 100 ms of the last emission is dropped unless its progress is exactly "0" or "100", so starts
// and completions always arrive. Runs under the cell's lock, so it keeps no lock of its own.
class SftpTsEmitter {
 public:
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

  explicit SftpTsEmitter(std::shared_ptr<const EventEmitter> emit, SteadyNow now = nullptr);
  void operator()(const TransferProgress& record);

 private:
  std::shared_ptr<const EventEmitter> emit_;
  SteadyNow now_;
  std::optional<std::chrono::steady_clock::time_point> last_emit_;
};

// The id of one transfer: local "%Y%m%d%H%M%S", "-", and a v4 UUID's 32 hex digits.
std::string temp_file_name(const utils::time::Clock& clock);
std::string temp_file_name();

}  // namespace tty::sftp_manager
