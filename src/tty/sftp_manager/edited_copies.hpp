#pragma once
// Remote files edited in a local program: each copy lives alone in a directory of its own inside
// one private 0700 root of the process, is watched for saves, and every save goes back to its own
// remote path through the panel's client of the moment (a reopened panel keeps its copies).
//
// The registry is never locked across a write-back, so a panel's close never waits for one: a
// close that wins makes that write-back fail like any upload on a closed connection.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "tty/file_watcher.hpp"
#include "tty/sftp_manager/manager.hpp"
#include "tty/shell_manager/token.hpp"
#include "utils/error.hpp"

namespace tty::sftp_manager {

inline constexpr std::string_view kInvalidFileNameText = "Invalid file name";

// The local name of a copy of `remote_path`: its last "/" component once trailing "/" are gone.
// Nothing for "", ".", "..", or a name holding "\" or NUL (a server's name never picks the folder).
std::optional<std::string> local_copy_name(const std::string& remote_path);
// Where a write-back goes: the remote path without trailing "/" and without its last component;
// "/" for a file under the root, "." for a bare name.
std::string write_back_dir(const std::string& remote_path);
// The process's private root for copies, made once with mkdtemp (0700) in the temporary directory.
utils::Result<std::filesystem::path> edited_copies_root();

struct WatchedCopy {
  std::string remote_path;
  ChannelToken token;
};

// A copy on disk before it is registered: its id, its directory and the (empty, 0600) file.
struct LocalCopy {
  std::string id;
  std::filesystem::path dir;
  std::filesystem::path file;
  std::string file_name;
};

class EditedCopies : public std::enable_shared_from_this<EditedCopies> {
 public:
  // Both are injected by tests: the write-back's upload and the removal of a copy directory.
  using Upload = std::function<utils::Result<void>(SftpClient&, const std::string& remote_dir,
                                                   const std::string& local_path)>;
  using Remove = std::function<std::error_code(const std::filesystem::path& dir)>;

  static std::shared_ptr<EditedCopies> create(std::shared_ptr<SftpManager> manager, Upload upload = {},
                                              Remove remove = {},
                                              std::chrono::milliseconds quiet = std::chrono::seconds(2));

  // A fresh copy directory "watch-<token>-<id>" (made exclusively, 0700) holding an empty file of
  // the remote name, created exclusively without following links, 0600.
  utils::Result<LocalCopy> make_copy(const ChannelToken& token, const std::string& remote_path,
                                     const std::string& id);
  // Removes a copy that was never registered (a failed or cancelled download).
  void discard(const LocalCopy& copy);
  // Records the copy and watches it. A copy that cannot be watched is removed and the call fails,
  // so no copy is opened whose edits could not reach the server.
  utils::Result<void> register_copy(const LocalCopy& copy, const WatchedCopy& entry);
  // Keeps the copy registered (its panel's close removes it) but no longer watched.
  void stop_watching(const std::string& id);
  // Starts the watcher's thread, once.
  utils::Result<void> start_watcher();

  // Deletes every copy of `token`, each directory before its entry; the first failed deletion
  // stops it with the system's text, leaving that copy and the later ones registered.
  utils::Result<void> remove_watch_dir(const ChannelToken& token);

  std::vector<std::string> copies_of(const ChannelToken& token) const;
  std::filesystem::path copy_dir(const ChannelToken& token, const std::string& id) const;

  // What a debounced save does: the copy goes up to its remote directory, if it is still a
  // regular file and its panel still has a client. Public for the tests that drive it directly.
  void write_back(const std::string& id);

 private:
  EditedCopies(std::shared_ptr<SftpManager> manager, Upload upload, Remove remove, std::chrono::milliseconds quiet);
  // One write-back at a time per copy, each on a thread of its own: a write-back that waits for a
  // place of its panel holds up no other copy. A save during a write-back runs once more after it.
  void on_saved(const std::string& id);

  struct Job {
    bool running = false;
    bool again = false;
  };

  std::shared_ptr<SftpManager> manager_;
  Upload upload_;
  Remove remove_;
  mutable std::mutex mutex_;  // copies_ and jobs_; never held across a write-back or a deletion
  std::map<std::string, WatchedCopy> copies_;
  std::map<std::string, Job> jobs_;
  FileWatcher watcher_;  // last: its thread stops before the rest goes
};

}  // namespace tty::sftp_manager
