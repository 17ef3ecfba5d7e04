#include "service/sftp/sftp_transfer_service.hpp"

#include "tty/sftp_manager/transfer/cancel.hpp"
#include "tty/sftp_manager/transfer/download.hpp"
#include "tty/sftp_manager/transfer/paste.hpp"
#include "tty/sftp_manager/transfer/private_dir.hpp"
#include "tty/sftp_manager/transfer/remote_archive.hpp"
#include "tty/sftp_manager/transfer/upload.hpp"
#include "utils/log.hpp"

namespace service {

namespace sm = tty::sftp_manager;

namespace {

constexpr std::string_view kAppLog = "app";
// What the list upload says about each element.
constexpr std::string_view kPluginLog = "Norvik::plugin::sftp_plugin";

// One name for a file of the target directory: nothing that walks or leaves it.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The content in a file named `filename` of a fresh private directory, which goes with the result.
struct StagedFile {
  tty::sftp_manager::PrivateDir dir;
  std::string path;
};
utils::Result<StagedFile> stage(const std::string& filename, const std::vector<std::uint8_t>& data) {
  if (!plain_file_name(filename)) return utils::fail("Invalid file name");
  auto dir = tty::sftp_manager::PrivateDir::make();
  if (!dir) return std::unexpected(dir.error());
  auto path = dir->write_file(filename, data);
  if (!path) return std::unexpected(path.error());
  return StagedFile{std::move(*dir), std::move(*path)};
}

template <class T>
utils::Result<T> logged(utils::Result<T> result) {
  if (!result) utils::log::error(kAppLog, "{}", utils::log::one_line(result.error().message));
  return result;
}

}  // namespace

SftpTransferService::SftpTransferService(std::shared_ptr<sm::SftpManager> manager) : manager_(std::move(manager)) {}

utils::Result<std::shared_ptr<sm::SftpClient>> SftpTransferService::client(const tty::ChannelToken& token) {
  if (auto found = manager_->get_sftp_client(token)) return found;
  return logged<std::shared_ptr<sm::SftpClient>>(utils::fail(std::string(sm::kNoClientText)));
}

void SftpTransferService::cancel(const std::string& file_id) { sm::cancelled_transfers().insert(file_id); }

utils::Result<void> SftpTransferService::upload_file(const tty::ChannelToken& token, const std::string& dir,
                                                     const std::string& local_path) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  return logged(sm::upload_with_compression(**found, dir, local_path));
}

utils::Result<void> SftpTransferService::upload_file_from_bytes(const tty::ChannelToken& token, const std::string& dir,
                                                                const std::string& filename,
                                                                const std::vector<std::uint8_t>& data) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  auto staged = logged(stage(filename, data));
  if (!staged) return std::unexpected(staged.error());
  return logged(sm::upload_with_compression(**found, dir, staged->path));
}

utils::Result<std::vector<std::string>> SftpTransferService::upload_multiple_files(
    const tty::ChannelToken& token, const std::string& dir, const std::vector<module::FileUploadData>& files) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> uploaded;
  for (const auto& file : files) {
    auto staged = logged(stage(file.filename, file.data));
    if (!staged) return std::unexpected(staged.error());
    if (auto done = sm::upload_with_compression(**found, dir, staged->path); !done) {
      utils::log::error(kPluginLog, "Failed to upload {}: {}", file.filename, done.error().message);
      continue;
    }
    uploaded.push_back(file.filename);
    utils::log::info(kPluginLog, "Successfully uploaded: {}", file.filename);
  }
  return uploaded;
}

utils::Result<void> SftpTransferService::receive_file(const tty::ChannelToken& receiver,
                                                      const std::string& receive_dir,
                                                      const std::vector<module::ReceiveFileDto>& files,
                                                      const tty::ChannelToken& sender) {
  auto receiving = manager_->get_sftp_client(receiver);
  if (!receiving) return logged<void>(utils::fail("接收的SFTP通道不存在"));
  auto sending = manager_->get_sftp_client(sender);
  if (!sending) return logged<void>(utils::fail("发送的SFTP通道不存在"));
  // The tokens alone decide: two panels of one server still take the streamed road.
  if (receiver == sender) return logged(sm::cp_files(*receiving, receive_dir, files));
  return logged(sm::send_files(receive_dir, files, *receiving, *sending));
}

utils::Result<void> SftpTransferService::download_file(const tty::ChannelToken& token, const std::string& path,
                                                       const std::string& local_save_dir, bool is_dir) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  return logged(sm::download_file(**found, path, local_save_dir, is_dir));
}

utils::Result<void> SftpTransferService::compression_file(const tty::ChannelToken& token, const std::string& path) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  return logged(sm::compression_file(**found, path));
}

utils::Result<void> SftpTransferService::decompression_file(const tty::ChannelToken& token, const std::string& path) {
  auto found = client(token);
  if (!found) return std::unexpected(found.error());
  return logged(sm::decompression_file(**found, path));
}

}  // namespace service
