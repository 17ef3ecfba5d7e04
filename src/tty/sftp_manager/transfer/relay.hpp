#pragma once
// Runs one file copy on a thread of its own and turns each of its samples into a progress record
// of the panel: one record per sample, in order, and one failure record when the copy fails. The
// copy's error is returned unchanged; a cancelled copy succeeds (its owner asks the cancel set).
#include <string>

#include "core/ssh/sftp/session.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

struct UploadRelay {
  std::string remote_dir;   // receives the file
  std::string event_dir;    // `originalDir` of the records
  std::string local_path;
  std::string transfer_id;
  std::string file_name;
  std::string state;        // of the per-sample records
};

struct DownloadRelay {
  std::string remote_path;
  std::string save_dir;     // `saveDir` of the records
  std::string local_path;   // the whole path of the file written
  std::string transfer_id;
  std::string file_name;
  std::string state;
};

utils::Result<void> relay_upload(core::ssh::sftp::SftpSession& session, const UploadRelay& relay, SftpClient& client);
utils::Result<void> relay_download(core::ssh::sftp::SftpSession& session, const DownloadRelay& relay,
                                   SftpClient& client);

}  // namespace tty::sftp_manager
