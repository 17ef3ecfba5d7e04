/*
 * Pastes remote files and folders, either within one server or from one server to another. Within
 * a server, cp_files runs one `cp` per item. Between servers, send_files finds a free name for
 * each item and then streams a file straight across, while a folder is packed beside itself on the
 * sender, streamed as one archive and unpacked on the receiver. The data passes through this
 * process in both cases, with no local file in between. Progress goes to the receiving panel, and
 * the transfer's id ties its records, its archive names and its cancel mark together.
 */
#include "tty/sftp_manager/transfer/paste.hpp"

#include <fmt/format.h>

#include <memory>

#include "core/ssh/exec.hpp"
#include "core/ssh/sftp/open.hpp"
#include "tty/sftp_manager/file_ops.hpp"
#include "tty/sftp_manager/listing.hpp"
#include "tty/sftp_manager/transfer/cancel.hpp"
#include "tty/sftp_manager/transfer/download.hpp"
#include "tty/sftp_manager/transfer/private_dir.hpp"
#include "tty/sftp_manager/transfer/progress.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/shell_quote.hpp"
#include "utils/time/datetime.hpp"

namespace tty::sftp_manager {

namespace {

namespace sftp = core::ssh::sftp;
using Item = module::ReceiveFileDto;

// Request sizes of the stream: a packed folder and a file.
constexpr std::size_t kFolderBuffer = 65535;
constexpr std::size_t kFileBuffer = 32768;
// A share is reported when it has grown by this many points.
constexpr double kReportStep = 0.2;

// A bare name such as "a.txt" is refused, because joined() would turn its empty directory into the
// root. "/a.txt" passes, with "/" as its directory.
std::optional<RemoteName> named_with_directory(const std::string& path) {
  auto remote = split_remote_path(path);
  if (!remote || remote->directory.empty()) return std::nullopt;
  return remote;
}

// The root already ends in a slash: "/" and "a" give "/a", while "/srv" and "a" give "/srv/a".
std::string joined(const std::string& directory, const std::string& name) {
  return (directory == "/" ? "/" : directory + "/") + name;
}

TransferProgress record(const std::string& id, const std::string& name, std::string state, std::string progress,
                        std::optional<std::string> dir = std::nullopt) {
  return TransferProgress{.file_id = id,
                          .file_name = name,
                          .state = std::move(state),
                          .progress = std::move(progress),
                          .original_dir = std::move(dir)};
}

void remove_best_effort(sftp::SftpSession& session, const std::string& path) {
  if (auto removed = session.remove(path); !removed) {
    utils::log::warn(kLogTarget, "cannot remove {}: {}", path, removed.error().message);
  }
}

// A server may leave the size out of its attributes. That counts as a failure, since the share
// sent to the panel is worked out from it.
utils::Result<std::uint64_t> size_of(sftp::SftpFile& file) {
  auto attrs = file.fstat();
  if (!attrs || !attrs->size) return utils::fail("获取size异常");
  return *attrs->size;
}

// From one server's file into the other's, reads kept ahead and writes behind in flight; the share
// reported is what the receiving server acknowledged. A size of 0 never reports.
utils::Result<void> stream(sftp::SftpFile& source, sftp::SftpFile& target, std::uint64_t size,
                           std::size_t buffer_size, SftpClient& receiver, const std::string& id,
                           const std::string& name) {
  std::vector<std::uint8_t> buffer(buffer_size);
  sftp::SftpFileReader reader(source);
  sftp::SftpFileWriter writer(target);
  double last = 0.0;
  // Measured against the last record, not the last call: with a size of 1000000, 1500 acknowledged
  // bytes (0.15) send nothing and 2500 send " 0.25". The check for 0 also keeps the division
  // valid.
  auto report = [&] {
    if (size == 0) return;
    const double share = static_cast<double>(writer.acknowledged_offset()) * 100.0 / static_cast<double>(size);
    if (share - last < kReportStep) return;
    last = share;
    send_transfer_progress(receiver, record(id, name, "上传中", fmt::format(" {:.2f}", share)));
  };
  // The copy runs until a read returns 0 bytes. `size` serves the share alone, so a wrong size
  // distorts the progress but does not cut the data short.
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto written = writer.write(std::span<const std::uint8_t>(buffer.data(), *n)); !written) return written;
    report();
  }
  // Writes may still be unanswered when the last read returns, so an error among them can first
  // show up here. The second report follows because the acknowledged offset may have moved on.
  if (auto finished = writer.finish(); !finished) return finished;
  report();
  // The result of the close is the result of the copy. It also means the archive is closed before
  // send_folder has it unpacked.
  return target.close();
}

// The receiving archive at a name nobody has, created exclusively.
utils::Result<std::pair<std::string, sftp::SftpFile>> create_receiving_archive(sftp::SftpSession& session,
                                                                              const std::string& receive_dir,
                                                                              const std::string& name,
                                                                              const std::string& id) {
  const std::string stem =
      receive_dir + "/" + name + "-" + utils::time::format_local_date(utils::time::system_clock().now());
  // The dated name is tried first and the one with the transfer id second. A name that is taken
  // leads to the next candidate, but a lookup that fails ends the search, as it says nothing about
  // the name.
  for (const auto& candidate : {stem + ".tar.gz", stem + "-" + id + ".tar.gz"}) {
    auto free = remote_path_free(session, candidate);
    if (!free) return std::unexpected(free.error());
    if (!*free) continue;
    // Should the name be taken between the lookup and this call, the exclusive flag makes the open
    // fail instead of writing into another's file.
    auto file = session.open(candidate, sftp::open_flag::kWrite | sftp::open_flag::kCreate | sftp::open_flag::kExclusive);
    if (!file) return std::unexpected(file.error());
    return std::pair{candidate, std::move(*file)};
  }
  return utils::fail(no_free_archive_text(receive_dir));
}

// Runs pack, copy, unpack and clean-up in that order, each step needing the one before. `unique`
// is the full path the folder is to have on the receiver, and `receiving` is a session shared with
// the other items of the paste. A cancel that ends the packing or the unpacking returns success,
// so send_files goes on with the next item.
utils::Result<void> send_folder(const std::string& receive_dir, const Item& item, const RemoteName& remote,
                                const std::string& id, const std::string& unique, SftpClient& receiver,
                                sftp::SftpSession& receiving, SftpClient& sender) {
  const std::string& name = remote.name;
  send_transfer_progress(receiver, record(id, name, "压缩中", "0", receive_dir));

  std::unique_ptr<sftp::SftpSession> sending;
  std::string sender_archive;
  {
    auto connection = sender.slot.current();
    if (!connection) return std::unexpected(connection.error());
    utils::log::info(kLogTarget, "开始压缩文件夹:{}", item.path);
    auto opened = core::ssh::sftp::open_sftp_session(**connection);
    if (!opened) return std::unexpected(opened.error());
    sending = std::move(*opened);
    std::optional<std::string> archive_name;
    for (const auto& candidate : {name + ".tar.gz", name + "-" + id + ".tar.gz"}) {
      // The archive is put in the folder's parent, not in the folder, so tar does not meet its own
      // output while packing.
      if (free_remote_name(*sending, joined(remote.directory, candidate))) {
        archive_name = candidate;
        break;
      }
    }
    if (!archive_name) return utils::fail(no_free_archive_text(remote.directory));
    sender_archive = joined(remote.directory, *archive_name);
    if (auto packed = collect_tar_gz(**connection, remote.directory, *archive_name, name, id); !packed) {
      // A tar that failed or was stopped may have left part of an archive, so it is removed before
      // the result is sorted out. The mark then tells a cancel, which is a success, from a real
      // failure.
      remove_best_effort(*sending, sender_archive);
      if (clear_transfer_mark(id)) return {};
      return packed;
    }
  }
  utils::log::info(kLogTarget, "压缩文件地址:{}", sender_archive);

  // Empty until create_receiving_archive has succeeded, so an early way out removes nothing on the
  // receiver.
  std::optional<std::string> receiving_archive;
  // Both archives are ours; they go on every way out.
  auto remove_archives = [&] {
    if (receiving_archive) remove_best_effort(receiving, *receiving_archive);
    remove_best_effort(*sending, sender_archive);
  };
  auto source = sending->open(sender_archive, sftp::open_flag::kRead);
  if (!source) {
    remove_archives();
    return std::unexpected(source.error());
  }
  auto size = size_of(*source);
  if (!size) {
    remove_archives();
    return std::unexpected(size.error());
  }
  auto created = create_receiving_archive(receiving, receive_dir, name, id);
  if (!created) {
    remove_archives();
    return std::unexpected(created.error());
  }
  receiving_archive = created->first;
  if (auto copied = stream(*source, created->second, *size, kFolderBuffer, receiver, id, name); !copied) {
    remove_archives();
    return copied;
  }
  source->close_in_background();

  auto connection = receiver.slot.current();
  if (!connection) {
    remove_archives();
    return std::unexpected(connection.error());
  }
  send_transfer_progress(receiver, record(id, name, "解压中", "100"));
  // For "/srv/docs-副本" this is "docs-副本". It differs from `name` just when "docs" was already
  // taken, and only then is a rename expression passed on.
  const std::string new_name = unique.substr(unique.rfind('/') + 1);
  // Only the item's own members: whatever else the sender's archive holds stays in it. As long
  // as the unpacking takes, unless the user cancels.
  TransferStop stop(id);
  auto extracted = core::ssh::remote_extract_tar_gz(
      **connection, *receiving_archive, receive_dir,
      new_name == name ? std::nullopt : std::optional<std::string>(rename_expression(new_name)), {name},
      core::ssh::kNoDeadline, &stop.run);
  if (!extracted) {
    remove_archives();
    if (clear_transfer_mark(id)) return {};
    return extracted;
  }
  // If this fails, the sender's archive still has to go before the error is returned. The closing
  // record is sent only once both calls have succeeded.
  if (auto removed = invalidate_dir_cache(receiver, *receiving_archive, &receiving, false); !removed) {
    remove_best_effort(*sending, sender_archive);
    return removed;
  }
  if (auto removed = invalidate_dir_cache(sender, sender_archive, sending.get(), false); !removed) return removed;
  send_transfer_progress(receiver, record(id, name, "上传完成", "100", receive_dir));
  return {};
}

utils::Result<void> send_file(const std::string& receive_dir, const Item& item, const RemoteName& remote,
                              const std::string& id, const std::string& unique, SftpClient& receiver,
                              sftp::SftpSession& receiving, SftpClient& sender) {
  const std::string& name = remote.name;
  send_transfer_progress(receiver, record(id, name, "上传中", "0"));
  auto sending = open_panel_session(sender);
  if (!sending) return std::unexpected(sending.error());
  // The source is opened and its size read before the target is created, so an unreadable source
  // leaves no empty file on the receiver.
  auto source = (*sending)->open(item.path, sftp::open_flag::kRead);
  if (!source) return std::unexpected(source.error());
  auto size = size_of(*source);
  if (!size) return std::unexpected(size.error());
  auto target = receiving.open(unique, sftp::open_flag::kWrite | sftp::open_flag::kCreate | sftp::open_flag::kTruncate);
  if (!target) return std::unexpected(target.error());
  if (auto copied = stream(*source, *target, *size, kFileBuffer, receiver, id, name); !copied) return copied;
  source->close_in_background();
  send_transfer_progress(receiver, record(id, name, "上传完成", "100", receive_dir));
  return {};
}

}  // namespace

// The mark goes before the last dot, so "a.txt" gives "a-副本.txt" and, for n = 2, "a-副本(2).txt";
// "a.tar.gz" gives "a.tar-副本.gz". A leading dot does not start an extension: ".bashrc" gives
// ".bashrc-副本".
std::string copy_name(const std::string& name, int n) {
  const std::string mark = n <= 1 ? "-副本" : fmt::format("-副本({})", n);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + mark;
  return name.substr(0, dot) + mark + name.substr(dot);
}

// A GNU tar transform that replaces the first path component: with "docs-副本", the member
// "docs/a.txt" lands at "docs-副本/a.txt". In the replacement "&" would stand for the matched text
// and "|" would end it, so both are escaped, as are backslash and newline: "a&b" becomes "a\&b".
// The S flag leaves symlink targets alone; they are the folder's content, not member names.
std::string rename_expression(const std::string& new_name) {
  std::string escaped;
  for (char c : new_name) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '&': escaped += "\\&"; break;
      case '|': escaped += "\\|"; break;
      case '\n': escaped += "\\n"; break;
      default: escaped += c;
    }
  }
  return "s|^[^/]*|" + escaped + "|S";
}

// No free name is looked for here, unlike in send_files, so `cp` itself decides what happens to an
// entry already there.
std::string cp_command(const std::string& path, const std::string& receive_dir) {
  return fmt::format("cp -r {} {}", utils::shell_quote_path(path), utils::shell_quote_path(receive_dir));
}

// Changing directory first makes the members start with `name` itself, as in "docs/a.txt" for
// /srv/docs. send_folder relies on this twice: it unpacks only members under `name`, and the
// rename touches only the first component. With "&&", tar does not run in the wrong place when
// `cd` fails.
std::string collect_command(const std::string& directory, const std::string& archive, const std::string& name) {
  // A name from the sending server is never read as an option.
  return fmt::format("cd {} && tar czf {} {}{}", utils::shell_quote_path(directory), utils::shell_quote_path(archive),
                     name.starts_with('-') ? "-- " : "", utils::shell_quote(name));
}

// With "/srv/a.txt" taken, it tries "/srv/a-副本.txt", then "/srv/a-副本(2).txt", and so on up to
// kMaxCopyNames. A failed lookup ends the search at once. The name is only looked up, not created,
// so it should be used soon after.
utils::Result<std::string> unique_target_path(sftp::SftpSession& session, const std::string& target) {
  auto free = remote_path_free(session, target);
  if (!free) return std::unexpected(free.error());
  if (*free) {
    utils::log::info(kLogTarget, "当前文件不存在");
    return target;
  }
  utils::log::info(kLogTarget, "当前文件已存在");
  const auto slash = target.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int n = 1; n <= kMaxCopyNames; ++n) {
    const std::string candidate = parent + "/" + copy_name(name, n);
    auto candidate_free = remote_path_free(session, candidate);
    if (!candidate_free) return std::unexpected(candidate_free.error());
    if (*candidate_free) return candidate;
  }
  return utils::fail(
      fmt::format("Could not find an available path name after {} attempts for path: {}", kMaxCopyNames, target));
}

utils::Result<void> collect_tar_gz(core::ssh::SshConnection& connection, const std::string& directory,
                                   const std::string& archive, const std::string& name, const std::string& id) {
  const std::string command = collect_command(directory, archive, name);
  utils::log::info(kLogTarget, "collect_tar_gz cmd {}", command);
  // Listens only while tar runs. The mark is left in place, and the caller clears it to learn
  // whether a cancel was behind the error.
  TransferStop stop(id);
  auto out = core::ssh::exec_on(connection, command, core::ssh::kNoDeadline, core::ssh::kExecOutputLimit, &stop.run);
  if (!out) return std::unexpected(out.error());
  return {};
}

utils::Result<void> cp_files(SftpClient& client, const std::string& receive_dir, const std::vector<Item>& items) {
  TransferLimit::Place place(client.transfer_limit);
  struct Entry {
    const Item* item;
    std::string id;
    std::string name;
  };
  // Every item is checked before any is announced, so no entry waits at "文件粘贴中" forever.
  std::vector<Entry> entries;
  for (const auto& item : items) {
    auto remote = named_with_directory(item.path);
    if (!remote) return utils::fail(invalid_remote_path_text(item.path));
    // The entry points into `items`, which must stay unchanged until the loops below are done. The
    // id made here links an item's first record to its last.
    entries.push_back({&item, temp_file_name(), remote->name});
  }
  utils::log::info(kLogTarget, "cp_files {} -> {}", utils::json::debug_string(items), receive_dir);
  for (const auto& entry : entries) {
    send_transfer_progress(client, record(entry.id, entry.name, "文件粘贴中", "0", receive_dir));
  }
  for (const auto& entry : entries) {
    // Each command gets a channel of its own on whatever connection is current at that moment.
    // Failing to get one ends the paste, while a failed `cp` ends only its own item.
    auto channel = [&]() -> utils::Result<core::ssh::SshChannel> {
      auto connection = client.slot.current();
      if (!connection) return std::unexpected(connection.error());
      return (*connection)->open_session_channel();
    }();
    if (!channel) return std::unexpected(channel.error());
    const std::string command = cp_command(entry.item->path, receive_dir);
    utils::log::info(kLogTarget, "cp_command {}", command);
    if (auto copied = core::ssh::exec_remote_command(*channel, command, core::ssh::bulk_deadline()); !copied) {
      utils::log::error(kLogTarget, "cp_command {}文件粘贴失败:{}", command, copied.error().message);
      send_transfer_progress(client, record(entry.id, entry.name, "文件粘贴失败", "0"));
      // The failure is told through the item's record alone: the remaining items are still copied
      // and the function returns success.
      continue;
    }
    send_transfer_progress(client, record(entry.id, entry.name, "文件粘贴成功", "100", receive_dir));
  }
  return {};
}

utils::Result<void> send_files(const std::string& receive_dir, const std::vector<Item>& items, SftpClient& receiver,
                               SftpClient& sender) {
  // A paste counts in the receiving panel only, so two pastes in opposite directions never wait
  // on each other.
  TransferLimit::Place place(receiver.transfer_limit);
  auto receiving = open_panel_session(receiver);
  if (!receiving) return std::unexpected(receiving.error());
  // One item at a time, over one receiving session. The first error ends the paste, and items
  // already sent stay.
  for (const auto& item : items) {
    utils::log::info(kLogTarget, "开始发送文件:{}--->{}", item.path, receive_dir);
    auto remote = named_with_directory(item.path);
    if (!remote) return utils::fail(invalid_remote_path_text(item.path));
    const std::string id = temp_file_name();
    // Looked up just before the item is sent, so earlier items count: pasting /a/x and then /b/x
    // gives "x" and "x-副本".
    auto unique = unique_target_path(**receiving, receive_dir + "/" + remote->name);
    if (!unique) return std::unexpected(unique.error());
    // Any type other than "dir" is streamed as a file.
    auto sent = item.type == "dir"
                    ? send_folder(receive_dir, item, *remote, id, *unique, receiver, **receiving, sender)
                    : send_file(receive_dir, item, *remote, id, *unique, receiver, **receiving, sender);
    if (!sent) return sent;
  }
  return {};
}

}  // namespace tty::sftp_manager
