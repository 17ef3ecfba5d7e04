#pragma once
// The SFTP panel's transfers: uploads, downloads and cancellation. Each command finds the panel's
// client and runs the routine on the caller's thread (the plugin gives every transfer a thread of
// its own); every failure is written once to the "app" log and returned with the same text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module/dto/sftp.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "tty/shell_manager/token.hpp"
#include "utils/error.hpp"

namespace service {

class SftpTransferService {
 public:
  explicit SftpTransferService(std::shared_ptr<tty::sftp_manager::SftpManager> manager);

  // Marks `file_id` cancelled; the transfer of that id stops at its next check.
  static void cancel(const std::string& file_id);

  utils::Result<void> upload_file(const tty::ChannelToken& token, const std::string& dir,
                                  const std::string& local_path);
  // Content that comes with the call travels as a file of its own name, written in a private
  // directory that goes when the upload ends.
  utils::Result<void> upload_file_from_bytes(const tty::ChannelToken& token, const std::string& dir,
                                             const std::string& filename, const std::vector<std::uint8_t>& data);
  // One after another; answers the names that arrived. A refused name or a local write that fails
  // ends the call.
  utils::Result<std::vector<std::string>> upload_multiple_files(const tty::ChannelToken& token, const std::string& dir,
                                                                const std::vector<module::FileUploadData>& files);
  // Pastes `files` copied in the panel of `sender` into `receive_dir` of the panel of `receiver`.
  utils::Result<void> receive_file(const tty::ChannelToken& receiver, const std::string& receive_dir,
                                   const std::vector<module::ReceiveFileDto>& files,
                                   const tty::ChannelToken& sender);
  utils::Result<void> download_file(const tty::ChannelToken& token, const std::string& path,
                                    const std::string& local_save_dir, bool is_dir);
  utils::Result<void> compression_file(const tty::ChannelToken& token, const std::string& path);
  utils::Result<void> decompression_file(const tty::ChannelToken& token, const std::string& path);

 private:
  utils::Result<std::shared_ptr<tty::sftp_manager::SftpClient>> client(const tty::ChannelToken& token);

  std::shared_ptr<tty::sftp_manager::SftpManager> manager_;
};

}  // namespace service
