#include "plugin/sftp/sftp_plugin.hpp"

#include <thread>
#include <utility>

#include "plugin/args.hpp"

namespace plugin::sftp_plugin {

namespace {

// A command that takes a panel's connection slot or connects may wait for seconds (a reconnect
// takes up to 30 s, a slot may be held by a long read). It runs on a thread of its own that owns
// the answer, so no runtime thread is parked: those also drain the SFTP replies it waits for.
template <class Work>
void on_job_thread(Responder responder, Work work) {
  std::thread([responder = std::move(responder), work = std::move(work)]() mutable {
    plugin::detail::answer_with(responder, work());
  }).detach();
}

}  // namespace

void register_transfer_commands(Dispatcher& dispatcher, std::shared_ptr<service::SftpTransferService> transfers) {
  using namespace arg;
  dispatcher.add(task("sftp_cancel_file_transfer", params(text("fileId")),
                      [](const std::string& file_id) { service::SftpTransferService::cancel(file_id); }));
  // A transfer runs for as long as the copy takes: on a thread of its own, which the exit never joins.
  dispatcher.add(task("sftp_upload_file", params(token("channelId"), text("dir"), text("localFilePath")),
                      [transfers](Responder responder, tty::ChannelToken id, std::string dir, std::string local_path) {
                        on_job_thread(std::move(responder), [=] { return transfers->upload_file(id, dir, local_path); });
                      }));
  dispatcher.add(task("sftp_upload_file_from_bytes",
                      params(token("channelId"), text("dir"), text("filename"), bytes("fileData")),
                      [transfers](Responder responder, tty::ChannelToken id, std::string dir, std::string filename,
                                  std::vector<std::uint8_t> data) {
                        on_job_thread(std::move(responder), [=] {
                          return transfers->upload_file_from_bytes(id, dir, filename, data);
                        });
                      }));
  dispatcher.add(task("sftp_upload_multiple_files",
                      params(token("channelId"), text("dir"), records<module::FileUploadData>("files")),
                      [transfers](Responder responder, tty::ChannelToken id, std::string dir,
                                  std::vector<module::FileUploadData> files) {
                        on_job_thread(std::move(responder), [=] { return transfers->upload_multiple_files(id, dir, files); });
                      }));
  dispatcher.add(task("sftp_receive_file",
                      params(token("channelId"), text("receiveDir"), records<module::ReceiveFileDto>("files"),
                             token("senderChannelId")),
                      [transfers](Responder responder, tty::ChannelToken id, std::string receive_dir,
                                  std::vector<module::ReceiveFileDto> files, tty::ChannelToken sender) {
                        on_job_thread(std::move(responder),
                                      [=] { return transfers->receive_file(id, receive_dir, files, sender); });
                      }));
  dispatcher.add(task("sftp_download_file",
                      params(token("channelId"), text("path"), text("localSaveDir"), boolean("isDir")),
                      [transfers](Responder responder, tty::ChannelToken id, std::string path, std::string save_dir,
                                  bool is_dir) {
                        on_job_thread(std::move(responder),
                                      [=] { return transfers->download_file(id, path, save_dir, is_dir); });
                      }));
  dispatcher.add(task("sftp_compression_file", params(token("channelId"), text("path")),
                      [transfers](Responder responder, tty::ChannelToken id, std::string path) {
                        on_job_thread(std::move(responder), [=] { return transfers->compression_file(id, path); });
                      }));
  dispatcher.add(task("sftp_decompression_file", params(token("channelId"), text("path")),
                      [transfers](Responder responder, tty::ChannelToken id, std::string path) {
                        on_job_thread(std::move(responder), [=] { return transfers->decompression_file(id, path); });
                      }));
}

void register_commands(Dispatcher& dispatcher, std::shared_ptr<service::SftpService> service,
                       std::shared_ptr<service::SftpTransferService> transfers) {
  if (transfers) register_transfer_commands(dispatcher, std::move(transfers));
  using namespace arg;

  dispatcher.add(task("sftp_open_sftp", params(Value<module::InitSshConnectDto>{"initDto"}, token("channelId")),
                      [service](Responder responder, module::InitSshConnectDto request, tty::ChannelToken id) {
                        on_job_thread(std::move(responder), [service, request = std::move(request), id] {
                          return service->open(request, id);
                        });
                      }));
  dispatcher.add(task("sftp_close_sftp", params(token("channelId")), [service](Responder responder, tty::ChannelToken id) {
    on_job_thread(std::move(responder), [service, id] { return service->close(id); });
  }));

  dispatcher.add(task("sftp_get_file_infos",
                      params(token("channelId"), text("path"), text("sessionId"), boolean("showHiddenFile"),
                             boolean("showOnlyDirs"), boolean("refreshCache")),
                      [service](Responder responder, tty::ChannelToken id, std::string path, std::string session_id,
                                bool show_hidden, bool only_dirs, bool refresh) {
                        service::ListingRequest request{.channel = id,
                                                        .path = std::move(path),
                                                        .session_id = std::move(session_id),
                                                        .show_hidden = show_hidden,
                                                        .only_dirs = only_dirs,
                                                        .refresh = refresh};
                        // The cache answers here; only a read of the server moves to a thread.
                        if (auto cached = service->list_cached(request)) {
                          return plugin::detail::answer_with(responder, std::move(*cached));
                        }
                        on_job_thread(std::move(responder),
                                      [service, request = std::move(request)] { return service->list(request); });
                      }));
  dispatcher.add(task("sftp_find_file_list",
                      params(token("channelId"), text("dir"), text("name"), text("sessionId"), boolean("isIgnoreCase")),
                      [service](Responder responder, tty::ChannelToken id, std::string dir, std::string name,
                                std::string session_id, bool ignore_case) {
                        on_job_thread(std::move(responder), [=] {
                          return service->find(id, dir, name, session_id, ignore_case);
                        });
                      }));
  dispatcher.add(task("sftp_file_get_favorites", params(text("sessionId")),
                      [service](const std::string& session_id) { return service->favorites(session_id); }));
  dispatcher.add(task("sftp_file_collection", params(text("sessionId"), text("filePath"), optional_text("type")),
                      [service](const std::string& session_id, const std::string& path,
                                const std::optional<std::string>& type) {
                        return service->toggle_favorite(session_id, path, type);
                      }));

  dispatcher.add(task("sftp_modify_file_permissions",
                      params(token("channelId"), text("path"), boolean("recursion"),
                             record<module::FilePermissions>("filePermissions")),
                      [service](Responder responder, tty::ChannelToken id, std::string path, bool recursive,
                                module::FilePermissions permissions) {
                        on_job_thread(std::move(responder), [=] {
                          return service->modify_permissions(id, path, recursive, permissions);
                        });
                      }));
  dispatcher.add(task("sftp_generate_chmod_command",
                      params(text("path"), boolean("recursion"), record<module::FilePermissions>("filePermissions")),
                      [](const std::string& path, bool recursive, const module::FilePermissions& permissions) {
                        return service::SftpService::generate_chmod_command(path, recursive, permissions);
                      }));

  dispatcher.add(task("sftp_create_file", params(token("channelId"), text("dir"), text("name"), boolean("isDir")),
                      [service](Responder responder, tty::ChannelToken id, std::string dir, std::string name,
                                bool is_dir) {
                        on_job_thread(std::move(responder), [=] { return service->create(id, dir, name, is_dir); });
                      }));
  dispatcher.add(task("sftp_rename_file", params(token("channelId"), text("oldPath"), text("newName")),
                      [service](Responder responder, tty::ChannelToken id, std::string old_path, std::string new_name) {
                        on_job_thread(std::move(responder), [=] { return service->rename(id, old_path, new_name); });
                      }));
  dispatcher.add(task("sftp_remove_file", params(token("channelId"), text("path"), boolean("isDir")),
                      [service](Responder responder, tty::ChannelToken id, std::string path, bool is_dir) {
                        on_job_thread(std::move(responder), [=] { return service->remove(id, path, is_dir); });
                      }));

  // Holds the panel's connection for the whole download of the local copy.
  dispatcher.add(task("sftp_open_file", params(token("channelId"), text("filePath")),
                      [service](Responder responder, tty::ChannelToken id, std::string path) {
                        on_job_thread(std::move(responder), [=] { return service->open_file(id, path); });
                      }));

  dispatcher.add(task("sftp_get_content", params(token("channelId"), text("filePath")),
                      [service](Responder responder, tty::ChannelToken id, std::string path) {
                        on_job_thread(std::move(responder), [=] { return service->get_content(id, path); });
                      }));
  dispatcher.add(task("sftp_upd_content", params(token("channelId"), text("filePath"), text("content")),
                      [service](Responder responder, tty::ChannelToken id, std::string path, std::string content) {
                        on_job_thread(std::move(responder), [service, id, path = std::move(path),
                                                             content = std::move(content)] {
                          return service->update_content(id, path, content);
                        });
                      }));
}

}  // namespace plugin::sftp_plugin
