#pragma once
// Completion while typing: history, shortcut commands, the command dictionary and the names of a
// remote directory, merged into one list.
#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ssh/connection.hpp"
#include "core/ssh/shared_client.hpp"
#include "entity/entities/config.hpp"
#include "module/dto/command_history.hpp"
#include "service/history/history_cmd_service.hpp"
#include "tty/shell_manager/manager.hpp"
#include "tty/shell_manager/token.hpp"
#include "utils/error.hpp"

namespace service {

using CommandPromptSwitches = entity::entities::config::CommandPrompt;
using SourceResult = utils::Result<std::vector<module::CompletionItem>>;

struct CompletionRequest {
  std::string cmd1;
  std::optional<tty::ChannelToken> channel;
  std::optional<std::string> cur_dir;
  std::string session_id;
  CommandPromptSwitches prompt;
};

// The sources' results in their fixed order, merged: a failed source writes
// "Error during search: <text>" on `errors`; an item whose `value` came earlier is dropped.
std::vector<module::CompletionItem> merge_sources(const std::vector<SourceResult>& results, std::ostream& errors);

// The ranking score of a candidate for the typed text, at most 100 (the prefix and substring
// rules may go below 0).
double text_match_score(std::string_view query, std::string_view candidate);

// The shortcut commands whose names fuzzily hold the text, best first.
SourceResult search_shortcut_cmds(utils::sqlite::Database& db, const std::string& text);

// ---- remote names ----

enum class FsFilter { None, Directories, Files };

struct FsPlan {
  std::string directory;
  std::string prefix;
  FsFilter filter = FsFilter::None;
  std::string command;  // the remote command line
  std::string target;   // the word being completed, as the lines are checked against it
};

// A plan, nothing to run (std::monostate: answer []), or the failure "Command cannot be empty".
using FsPlanResult = std::variant<std::monostate, FsPlan, utils::Error>;
FsPlanResult plan_fs_search(std::string_view cmd1, const std::optional<std::string>& cur_dir);

// root joined with the rest when the first component is "."; otherwise the path unchanged.
std::string resolve_dot_path(std::string_view path, std::string_view root);

// One entry of find's "%f %p %y" output, or nothing.
std::optional<module::CompletionItem> parse_find_line(std::string_view line, std::string_view target);

// A remote listing is for the line being typed: past this (the channel's open and the find
// together) the user has typed on, so it ends rather than hold a thread.
inline constexpr std::chrono::seconds kRemoteListingLimit{5};
// One directory's names, one line each: far below this even for a directory of 100,000 entries.
inline constexpr std::size_t kRemoteListingOutputLimit = std::size_t{8} << 20;

// Lets a newer request end an older one's remote listing at once: closing its channel wakes the
// thread that reads it. Used by one listing at a time.
class ListingCancel {
 public:
  void cancel();
  bool cancelled() const;

 private:
  friend class ChannelInUse;
  // False when cancelled already: the caller closes the channel itself.
  bool attach(core::ssh::SshChannel* channel);
  void detach();

  mutable std::mutex mutex_;
  bool cancelled_ = false;
  core::ssh::SshChannel* channel_ = nullptr;
};

// Runs the plan on a fresh session channel of the terminal's connection (its shared slot, so a
// reconnect in between is followed), bounded by kRemoteListingLimit and kRemoteListingOutputLimit;
// a cancelled listing answers [].
SourceResult fs_search(const std::shared_ptr<core::ssh::SharedClient>& slot, std::string_view cmd1,
                       const std::optional<std::string>& cur_dir, ListingCancel* cancel = nullptr);

class SearchService {
 public:
  using Done = std::move_only_function<void(std::vector<module::CompletionItem>)>;

  SearchService(db::Handle db, std::shared_ptr<const tty::ShellManager> shells);
  ~SearchService();
  SearchService(const SearchService&) = delete;
  SearchService& operator=(const SearchService&) = delete;

  // Starts the query and returns at once; `done` gets the list (always a list: a failed source is
  // reported on standard error and left out) on one of the service's own threads. The sources run
  // side by side there, so a slow remote directory holds no command thread and no other source.
  // A newer request for the same terminal ends this one's remote listing and answers it with [].
  void complete(CompletionRequest request, Done done) const;

 private:
  struct Query;
  struct Lane;
  db::Handle db_;
  std::shared_ptr<const tty::ShellManager> shells_;
  std::shared_ptr<Lane> lane_;
};

}  // namespace service
