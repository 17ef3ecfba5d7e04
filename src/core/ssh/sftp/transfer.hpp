#pragma once
// File operations on an open SFTP session: a single-file upload with progress and early stop, and
// the removal of a remote file or directory tree.
#include <functional>
#include <optional>
#include <string_view>

#include "core/ssh/sftp/session.hpp"
#include "core/transfer/bounded_channel.hpp"
#include "core/transfer/chunk_progress.hpp"
#include "utils/error.hpp"

namespace core::ssh::sftp {

using ProgressSender = core::transfer::BoundedSender<core::transfer::ChunkProgress>;
using StopPredicate = std::function<bool()>;

// Chunks kept in flight by `transfer_file`, so a link with a long round trip keeps pace.
inline constexpr std::size_t kUploadChunksInFlight = 4;

// The longest WRITE request `transfer_file` sends (less when the server's limit is lower). The
// server, not this side, sets the pace of an upload on a fast link: its session process runs near
// a whole core while this side's connection has room to spare. Its cost per byte has two ends:
// OpenSSH's spent about a sixth of its time moving memory with requests of its 255 KiB limit, and
// with short requests it pays per request instead. On loopback 32 KiB ran slower than 64 KiB, and
// 128 KiB about 5% faster than 64 KiB. The bytes in flight stay those of the chunks.
inline constexpr std::uint64_t kUploadRequestLength = 128 * 1024;

// Copies `local_path` to `remote_dir` + "/" + its file name (joined as given), replacing a remote
// file of that name. Chunk sizes adapt to the measured write time; a progress record goes out per
// acknowledged chunk, in chunk order, and once at the end. `should_stop` is asked before each
// chunk; a stop sends nothing new, collects the chunks in flight and succeeds. The last record says
// 100 at the end of the file and the share actually copied after a stop (100 for an empty file).
utils::Result<void> transfer_file(SftpSession& session, std::string_view remote_dir, std::string_view local_path,
                                  std::optional<ProgressSender> progress = std::nullopt,
                                  StopPredicate should_stop = nullptr);

// Copies the remote file `remote_path` into `local_path` (created or emptied, never through a
// link), in chunks whose size follows the measured read time, with the reads kept in flight by the
// session's streamed reader. The total is the size from FSTAT ("获取size异常" without one); the local
// file reserves that length, as far as `reservable_length` allows, before the first write where its
// file system can, and gives back what lies past the bytes written at the end (the size is always
// just the bytes written). One record per chunk and a last one, as for `transfer_file`;
// `should_stop` is asked before each chunk. Only the server's end of file ends the copy: a closed
// session is an error. Local write and close errors fail the copy.
utils::Result<void> download_transfer_file(SftpSession& session, std::string_view remote_path,
                                           std::string_view local_path,
                                           std::optional<ProgressSender> progress = std::nullopt,
                                           StopPredicate should_stop = nullptr);

// What a download keeps free on the local file system when it reserves space ahead of its bytes.
inline constexpr std::uint64_t kDownloadFreeMargin = 1024ull * 1024 * 1024;

// The space reserved ahead for a download whose server claims `claimed` bytes, where `available`
// bytes are free: the claim, cut so that at least kDownloadFreeMargin stays free (nothing when less
// than that is free already).
std::uint64_t reservable_length(std::uint64_t claimed, std::uint64_t available);

// Removes a file, or a directory with everything below it, depth first in listing order. Links are
// removed, never followed. The first failure ends the removal with that failure.
utils::Result<void> remove_remote_path(SftpSession& session, std::string_view path, bool is_dir);

// The last component of a local path, or nothing when it has none (ends in "..", is a root) or is
// not UTF-8.
std::optional<std::string> local_file_name(std::string_view path);

}  // namespace core::ssh::sftp
