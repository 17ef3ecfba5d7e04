#pragma once
// One panel open for transfers, with a recording callback in its client's cell (it sees every
// record) and a local directory of the test's own. A callback that acts on a given record (a
// cancel) makes each check point deterministic: it runs on the routine's thread before the next check.
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "integration/file_manager/rig.hpp"
#include "tty/sftp_manager/transfer/cancel.hpp"
#include "tty/sftp_manager/transfer/progress.hpp"

namespace file_manager_it {

using tty::sftp_manager::TransferProgress;

inline std::string random_text(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// Whether the private directories of the transfers are all gone. The temporary directory is this
// binary's own (main() points TMPDIR at it before any thread starts), so nothing else leaves one there.
inline bool no_transfer_dirs_left() {
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with("norvik-transfer-")) return false;
  return true;
}

class TransferTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    token_ = open_panel();
    client_ = manager_->get_sftp_client(token_);
    ASSERT_TRUE(client_);
    std::string pattern = (fs::temp_directory_path() / "norvik-local-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    local_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!local_.empty()) fs::remove_all(local_, ignored);
    PanelTest::TearDown();
  }

  // Records every record; `on_record` may act on one (cancel), on the routine's thread.
  void record_all(std::function<void(const TransferProgress&)> on_record = nullptr) {
    client_->progress.set([this, on_record](const TransferProgress& r) {
      {
        std::lock_guard lock(mutex_);
        records_seen_.push_back(r);
      }
      if (on_record) on_record(r);
    });
  }
  std::vector<TransferProgress> records() {
    std::lock_guard lock(mutex_);
    return records_seen_;
  }
  std::vector<Json> ui_events() const {
    std::vector<Json> out;
    for (const auto& e : events_->events())
      if (e.name == "sftp-ts") out.push_back(e.payload);
    return out;
  }

  Reply upload(const std::string& dir, const std::string& local_path) {
    return call("sftp_upload_file", Json{{"channelId", token_.to_string()}, {"dir", dir}, {"localFilePath", local_path}});
  }
  Reply download(const std::string& path, const std::string& save_dir, bool is_dir = false) {
    return call("sftp_download_file", Json{{"channelId", token_.to_string()},
                                           {"path", path},
                                           {"localSaveDir", save_dir},
                                           {"isDir", is_dir}});
  }
  void write_local(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

  tty::ChannelToken token_;
  std::shared_ptr<tty::sftp_manager::SftpClient> client_;
  fs::path local_;
  std::mutex mutex_;
  std::vector<TransferProgress> records_seen_;
};

}  // namespace file_manager_it
