#pragma once
// Local helpers around folder transfers: packing a folder into a gzip-compressed tar archive,
// unpacking one confined to a destination folder, sizing a tree, and picking a free local name.
// All of them are synchronous and block the calling thread.
#include <cstdint>
#include <functional>
#include <string>

#include "utils/error.hpp"

namespace core::archive {

// Called after every write (packing) or read (unpacking) with the running count, the total and
// count ÷ total × 100 (0 when the total is 0).
using ProgressHook = std::function<void(std::uint64_t count, std::uint64_t total, double percent)>;

// Packs `folder` into `archive_path`: GNU tar entries ".", "a.txt", "sub", "sub/b.txt" … (links
// below the folder stored as links, never followed), gzip level 1. The archive file is created 0600 and never through a link; its parent
// directories are created. `progress` counts the uncompressed tar bytes against the folder's size.
utils::Result<void> tar_local_folder(const std::string& archive_path, const std::string& folder,
                                     ProgressHook progress = nullptr);

// Bytes below `path` (its own length when it is not a directory); a link below it counts with its
// own length.
utils::Result<std::uint64_t> local_dir_size(const std::string& path);

// Unpacks a gzip-compressed tar archive into `folder` (created when missing). Nothing lands outside
// it: leading "/" is stripped, members with a ".." component, devices, fifos and hard links that
// point outside are skipped, a member naming `folder` itself is skipped, a symbolic link is kept
// only when its target is relative and stays inside (the others are skipped and their number
// logged), nothing is written through a link, setuid, setgid and sticky bits are dropped. Files
// of the same name are replaced; modification times are restored.
utils::Result<void> extract_local_targz(const std::string& archive_path, const std::string& folder,
                                        ProgressHook progress = nullptr);

// `path` when nothing exists there, else the first free "name(n).ext" for n = 1 … 20.
utils::Result<std::string> unique_local_path(std::string path);

}  // namespace core::archive
