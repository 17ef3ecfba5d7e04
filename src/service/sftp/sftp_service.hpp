#pragma once
// The SFTP panel's work: opening and closing a panel's own connection, listings through the
// shared cache marked with the saved session's favourites, and the changes a panel makes. Every
// failure is written once to the "app" log and returned with the same text.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module/dto/sftp.hpp"
#include "module/dto/ssh_param_json.hpp"
#include "service/db/handle.hpp"
#include "service/sftp/file_favorites_service.hpp"
#include "service/session/ssh_record_source.hpp"
#include "service/system/opener.hpp"
#include "tty/sftp_manager/edited_copies.hpp"
#include "tty/sftp_manager/listing_cache.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "tty/shell_manager/event_sink.hpp"
#include "tty/shell_manager/token.hpp"
#include "utils/error.hpp"

namespace service {

struct ListingRequest {
  tty::ChannelToken channel;
  std::string path;
  std::string session_id;
  bool show_hidden = true;
  bool only_dirs = false;
  bool refresh = false;
};

class SftpService {
 public:
  // `events` carries the panels' transfer progress ("sftp-ts"); without it the records are dropped.
  // `opener` hands local copies to the user's program; without it no remote file opens locally.
  SftpService(db::Handle db, std::shared_ptr<tty::sftp_manager::SftpManager> manager,
              std::shared_ptr<ssh::SshRecordSource> records,
              std::shared_ptr<const tty::EventEmitter> events = nullptr,
              std::shared_ptr<system::Opener> opener = nullptr);

  // Connects the panel on first use or when its connection has closed; a live panel stays as it is.
  utils::Result<void> open(const module::InitSshConnectDto& request, const tty::ChannelToken& token);
  // Takes the panel out, ends its connection and deletes its local copies; no panel is no failure.
  utils::Result<void> close(const tty::ChannelToken& token);

  // Downloads `path` into a fresh local copy, opens it in the user's program and writes every save
  // back to the server. The panel's connection stays held from the download to the opening.
  utils::Result<void> open_file(const tty::ChannelToken& token, const std::string& path);

  // The listing when the cache can answer it without the server; nothing when the server must be
  // read (then `list` does it, off the caller's thread).
  std::optional<utils::Result<std::vector<module::FileInfo>>> list_cached(const ListingRequest& request);
  utils::Result<std::vector<module::FileInfo>> list(const ListingRequest& request);

  // Entries of `dir` whose names match `name` (a find pattern), in find's order.
  utils::Result<std::vector<module::FileInfo>> find(const tty::ChannelToken& token, const std::string& dir,
                                                    const std::string& name, const std::string& session_id,
                                                    bool ignore_case);

  utils::Result<std::vector<FileFavoriteRecord>> favorites(const std::string& session_id);
  utils::Result<void> toggle_favorite(const std::string& session_id, const std::string& path,
                                      const std::optional<std::string>& type);

  utils::Result<void> modify_permissions(const tty::ChannelToken& token, const std::string& path, bool recursive,
                                         const module::FilePermissions& permissions);
  static std::string generate_chmod_command(const std::string& path, bool recursive,
                                            const module::FilePermissions& permissions);

  utils::Result<void> create(const tty::ChannelToken& token, const std::string& dir, const std::string& name,
                             bool is_dir);
  utils::Result<bool> rename(const tty::ChannelToken& token, const std::string& old_path, const std::string& new_name);
  utils::Result<void> remove(const tty::ChannelToken& token, const std::string& path, bool is_dir);

  utils::Result<std::string> get_content(const tty::ChannelToken& token, const std::string& path);
  utils::Result<void> update_content(const tty::ChannelToken& token, const std::string& path,
                                     const std::string& content);

 private:
  utils::Result<std::shared_ptr<tty::sftp_manager::SftpClient>> client(const tty::ChannelToken& token);
  utils::Result<void> open_local_copy(tty::sftp_manager::SftpClient& client, const std::string& path);
  utils::Result<std::vector<module::FileInfo>> finish_listing(const ListingRequest& request,
                                                              const std::string& dir_key,
                                                              const tty::sftp_manager::Listing& entries);

  db::Handle db_;
  std::shared_ptr<tty::sftp_manager::SftpManager> manager_;
  std::shared_ptr<ssh::SshRecordSource> records_;
  std::shared_ptr<const tty::EventEmitter> events_;
  std::shared_ptr<system::Opener> opener_;
  std::shared_ptr<tty::sftp_manager::EditedCopies> copies_;
};

}  // namespace service
