/*
 * Gathers completion items for a typed line from the ranked history, stored shortcuts, the command
 * dictionary and a remote directory listing, and hands one merged list to a callback. A request
 * becomes a shared query with one job per source, spread over a pool for database work and one for
 * listings. Each job fills its own result slot, and the job that finishes last merges the slots
 * and calls back. A newer query for the same terminal cancels the older one, which closes the
 * channel its listing is reading. Cancelled queries still call back, with an empty list, and
 * destruction waits for both pools.
 */
#include "service/history/search_service.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <unordered_set>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/ssh/exec.hpp"
#include "entity/entities/shortcut_cmd.hpp"
#include "entity/entity.hpp"
#include "tty/terminal/ssh_shell.hpp"
#include "utils/log.hpp"
#include "utils/shell_quote.hpp"
#include "utils/similarity.hpp"
#include "utils/sqlite/like.hpp"
#include "utils/unicode.hpp"

namespace service {
namespace {

constexpr std::string_view kTarget = "Norvik::service::search_service";

// An absent flag means the source is enabled.
bool on(const std::optional<bool>& flag) { return flag.value_or(true); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Compares the first typed word exactly, so "sudo cat" or "/bin/cat" gets no filter and lists
// entries of every kind.
FsFilter filter_for(std::string_view command) {
  static constexpr std::string_view kDirectories[] = {"cd", "ls"};
  static constexpr std::string_view kFiles[] = {"vi",   "vim",  "cat",  "bat",  "nvim", "nano", "code",
                                                "subl", "less", "more", "head", "tail", "emacs"};
  if (std::find(std::begin(kDirectories), std::end(kDirectories), command) != std::end(kDirectories))
    return FsFilter::Directories;
  if (std::find(std::begin(kFiles), std::end(kFiles), command) != std::end(kFiles)) return FsFilter::Files;
  return FsFilter::None;
}

// One shell word each, so the remote shell expands nothing typed; a leading "~" stays outside the
// quotes so the home directory is still found, and a directory that starts with "-" gets "./" so
// find never reads it as an expression such as -delete.
std::string quoted_directory(const std::string& directory) {
  // A bare "~" has no slash to split at and must stay unquoted, or the shell would take it
  // literally.
  if (directory == "~") return "~";
  if (directory.rfind("~/", 0) == 0) return "~/" + utils::shell_quote(directory.substr(2));
  return utils::shell_quote_path(directory);
}

// The lines are views into `text`, so they are usable only while that string lives. A last line
// without a newline is returned too, and empty lines are kept.
std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

// The order of `results` is the priority. A failed source is reported and skipped, so the others
// still give their items.
std::vector<module::CompletionItem> merge_sources(const std::vector<SourceResult>& results, std::ostream& errors) {
  std::vector<module::CompletionItem> merged;
  std::unordered_set<std::string> taken;
  for (const auto& result : results) {
    if (!result) {
      // A failure can carry the server's text: one line, controls escaped.
      errors << "Error during search: " << core::ssh::escaped_line(result.error().message) << "\n";
      continue;
    }
    for (const auto& item : *result) {
      // Items are duplicates when their values match, whatever their labels: if history and
      // dictionary both offer the value "ls", the earlier source's item stays.
      if (taken.insert(item.value).second) merged.push_back(item);
    }
  }
  return merged;
}

// Scores in steps: equal 100, prefix from 90 down, substring from 80 down, otherwise the best of
// three similarity measures, at most 75. "git" against "git status" gives 90 - 0.7 = 89.3; "stat"
// against it is found at 4 with 6 bytes extra, giving 80 - 0.4 - 0.3 = 79.3.
double text_match_score(std::string_view query, std::string_view candidate) {
  const std::string q = utils::to_lower_unicode(query);
  const std::string c = utils::to_lower_unicode(candidate);
  if (q == c) return 100.0;
  // Converted before subtracting, because the query may be longer than the candidate and unsigned
  // sizes would wrap. Lengths are in bytes of the lowercased text.
  const double extra = static_cast<double>(c.size()) - static_cast<double>(q.size());
  if (c.rfind(q, 0) == 0) return 90.0 - 0.1 * extra;
  if (const auto at = c.find(q); at != std::string::npos) return 80.0 - 0.1 * static_cast<double>(at) - 0.05 * extra;
  // The similarity measures work on code points, so a character of several bytes counts as one
  // difference.
  const auto qc = utils::decode_code_points(q);
  const auto cc = utils::decode_code_points(c);
  const std::string q_solid = utils::remove_unicode_space(q);
  const std::string c_solid = utils::remove_unicode_space(c);
  const double jw = utils::jaro_winkler(qc, cc);
  const double nl = utils::normalized_levenshtein(qc, cc);
  const double sd = utils::dice_bigrams(utils::decode_code_points(q_solid), utils::decode_code_points(c_solid),
                                        q_solid.size(), c_solid.size());
  return std::max({75.0 * jw, 70.0 * nl, 65.0 * sd, 0.0});
}

// The LIKE pattern only selects candidates; their order comes from `text_match_score`. The value
// is the shortcut's id, so two shortcuts of the same name both survive the merge.
SourceResult search_shortcut_cmds(utils::sqlite::Database& db, const std::string& text) {
  using Cmd = entity::entities::shortcut_cmd::Model;
  auto rows = entity::Select<Cmd>().where(entity::like(&Cmd::name, utils::sqlite::build_fuzzy_like_pattern(text))).all(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::pair<double, module::CompletionItem>> scored;
  for (auto& row : *rows) {
    // Scored before the next statement moves the name out of the row.
    const double score = text_match_score(text, row.name);
    scored.push_back({score, {.label = std::move(row.name), .value = std::move(row.id),
                              .type = module::kShortcutCmdType, .desc = std::nullopt}});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<module::CompletionItem> items;
  for (auto& [score, item] : scored) items.push_back(std::move(item));
  return items;
}

// "./src" under "/home" becomes "/home/src" and "." becomes the root itself; "../x" and ".hidden"
// come back unchanged.
std::string resolve_dot_path(std::string_view path, std::string_view root) {
  if (path == ".") return std::string(root);
  if (path.size() >= 2 && path[0] == '.' && is_separator(path[1])) {
    std::string out(root);
    std::string_view rest = path.substr(2);
    // Adds a slash only between two parts that need one: root "/" with "src" stays "/src", and
    // "./" gives the bare root.
    if (!out.empty() && !is_separator(out.back()) && !rest.empty()) out += '/';
    out += rest;
    return out;
  }
  return std::string(path);
}

// Three outcomes: an error for a blank line, `monostate` when there is nothing to list, or a plan.
// "cat ./src/ma" in "/home/u" gives the directory "/home/u/src", the prefix "ma" and the files
// filter.
FsPlanResult plan_fs_search(std::string_view cmd1, const std::optional<std::string>& cur_dir) {
  const auto words = utils::split_unicode_space(cmd1);
  if (words.empty()) return utils::Error("Command cannot be empty");
  if (words.size() < 2) return std::monostate{};
  std::string target = words.back();
  // What is typed may hold a secret: never above debug.
  utils::log::debug(kTarget, "fs_search {},{}", core::ssh::optional_text_form(cur_dir), core::ssh::escaped_line(target));
  // A word without "/" is not treated as a path, not even one with backslashes.
  if (target.find('/') == std::string::npos) return std::monostate{};
  if (target.rfind("./", 0) == 0) {
    // Without a current directory a "./" path has no place to start from, so nothing is listed.
    if (!cur_dir) return std::monostate{};
    // The root counts as empty here, so "./etc" in "/" becomes "/etc" and not "//etc".
    target = (*cur_dir == "/" ? std::string() : *cur_dir) + target.substr(1);
  }
  const std::string path = resolve_dot_path(target, "/");

  std::string_view trimmed = path;
  while (!trimmed.empty() && is_separator(trimmed.back())) trimmed.remove_suffix(1);
  std::string directory;
  std::string prefix;
  // Nothing is left when the path consisted of separators alone, which means the root.
  if (trimmed.empty()) {
    directory = "/";
  } else {
    std::size_t separator = std::string_view::npos;
    // Searches backwards for the last separator; the decrement inside the test lets the unsigned
    // index stop at 0 without wrapping.
    for (std::size_t i = trimmed.size(); i-- > 0;) {
      if (is_separator(trimmed[i])) {
        separator = i;
        break;
      }
    }
    if (separator == std::string_view::npos) {
      prefix = trimmed;
    } else if (separator == 0) {
      // Kept as "/" because an empty directory would lose the fact that the path is absolute.
      directory = "/";
      prefix = trimmed.substr(1);
    } else {
      directory = trimmed.substr(0, separator);
      prefix = trimmed.substr(separator + 1);
    }
  }
  // A trailing slash asks for the contents: "/usr/lib/" was split into "/usr" and "lib", and is
  // now joined to "/usr/lib" with an empty prefix, which matches every name.
  if (target.back() == '/' && !prefix.empty()) {
    if (!directory.empty() && directory.back() != '/') directory += '/';
    directory += prefix;
    prefix.clear();
  }
  std::replace(directory.begin(), directory.end(), '\\', '/');

  FsPlan plan{.directory = directory, .prefix = prefix, .filter = filter_for(words.front()), .target = target};
  plan.command = "find " + quoted_directory(directory) + " -maxdepth 1";
  if (plan.filter == FsFilter::Directories) plan.command += " -type d";
  if (plan.filter == FsFilter::Files) plan.command += " -type f";
  // The star is quoted together with the prefix, so find expands it and the shell does not. Each
  // entry prints as name, path and type letter, the three fields `parse_find_line` expects.
  plan.command += " -name " + utils::shell_quote(prefix + "*") + " -printf '%f %p %y\\n' 2>/dev/null";
  utils::log::debug(kTarget, "{}", core::ssh::escaped_line(plan.command));
  return plan;
}

// Reads a line such as "main.cpp /home/u/main.cpp f". A name containing a space splits into more
// than three fields and is skipped.
std::optional<module::CompletionItem> parse_find_line(std::string_view line, std::string_view target) {
  const auto fields = utils::split_unicode_space(line);
  if (fields.size() != 3) return std::nullopt;
  // Drops a path the target already begins with: the listed directory itself, which find prints as
  // well, and an entry that is already typed in full.
  if (target.rfind(fields[1], 0) == 0) return std::nullopt;
  const char* type = fields[2] == "f" ? module::kFilePathType : fields[2] == "d" ? module::kDirPathType
                                                                                 : module::kUnknownPathType;
  return module::CompletionItem{.label = fields[0], .value = fields[0], .type = type, .desc = std::nullopt};
}

// Closes the channel while holding the lock, so `detach` cannot return, and the channel cannot go
// away, in the middle of the close.
void ListingCancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (channel_) channel_->close();
}

bool ListingCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// False when the cancel came first; the channel is then unknown to the canceller and the caller
// has to close it. Sharing one lock with `cancel` leaves no moment in which a cancel is missed by
// both sides.
bool ListingCancel::attach(core::ssh::SshChannel* channel) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  channel_ = channel;
  return true;
}

void ListingCancel::detach() {
  std::lock_guard lock(mutex_);
  channel_ = nullptr;
}

// The channel a listing reads, reachable by its canceller until the listing is done with it.
class ChannelInUse {
 public:
  // Without a canceller the listing counts as attached and simply runs to its end.
  ChannelInUse(ListingCancel* cancel, core::ssh::SshChannel& channel) : cancel_(cancel) {
    attached_ = !cancel_ || cancel_->attach(&channel);
  }
  ~ChannelInUse() {
    if (cancel_ && attached_) cancel_->detach();
  }
  // A copy's destructor would detach the channel while the original was still reading it.
  ChannelInUse(const ChannelInUse&) = delete;
  ChannelInUse& operator=(const ChannelInUse&) = delete;
  bool attached() const { return attached_; }

 private:
  ListingCancel* cancel_;
  bool attached_ = false;
};

// Plans the find command, runs it on a new channel of the terminal's connection and parses its
// lines. A cancelled listing returns an empty list and no error.
SourceResult fs_search(const std::shared_ptr<core::ssh::SharedClient>& slot, std::string_view cmd1,
                       const std::optional<std::string>& cur_dir, ListingCancel* cancel) {
  auto planned = plan_fs_search(cmd1, cur_dir);
  if (auto* error = std::get_if<utils::Error>(&planned)) return std::unexpected(std::move(*error));
  auto* plan = std::get_if<FsPlan>(&planned);
  if (!plan) return std::vector<module::CompletionItem>{};

  auto connection = slot ? slot->get() : nullptr;
  if (!connection) return utils::fail(std::string(core::ssh::kDisconnectedText));
  // One limit for the open and the run: a hung directory must not hold a thread for long.
  const auto deadline = core::ssh::Clock::now() + kRemoteListingLimit;
  auto channel = connection->open_session_channel({}, deadline);
  if (!channel) return std::unexpected(std::move(channel.error()));
  std::vector<module::CompletionItem> items;
  // Declared after the channel so that it is destroyed first: the canceller loses its pointer
  // before the channel is gone.
  ChannelInUse in_use(cancel, *channel);
  if (!in_use.attached()) {
    channel->close();
    return items;
  }
  auto output = core::ssh::exec_remote_command(*channel, plan->command, deadline, kRemoteListingOutputLimit);
  // Tested before the error, because a cancel closes the channel and the run may fail for just
  // that reason.
  if (cancel && cancel->cancelled()) return items;
  if (!output) {
    // A listing that ran out of time or room is worth saying; a find that failed (no such
    // directory) is an ordinary empty answer.
    if (output.error().message.rfind("Command exited with status", 0) != 0) return std::unexpected(std::move(output.error()));
    return items;
  }
  if (!*output) return items;
  // The lines point into `output`, which lives until the function returns.
  for (auto line : output_lines(**output)) {
    if (auto item = parse_find_line(line, plan->target)) items.push_back(std::move(*item));
  }
  return items;
}

namespace {

// Each remote listing gets a thread while it waits on the server; the database sources take
// turns on the one connection, so two threads keep them moving while a third query starts.
constexpr std::size_t kListingThreads = 4;
constexpr std::size_t kDatabaseThreads = 2;

}  // namespace

// Shared by the jobs of one request. Each job writes its own slot of `results`, and the slots are
// read together only after `remaining` has reached 0.
struct SearchService::Query {
  std::vector<std::function<SourceResult()>> sources;  // in the merge order
  std::vector<SourceResult> results;                     // one slot per source
  std::atomic<std::size_t> remaining{0};
  ListingCancel cancel;
  // A query without a terminal is not entered in `latest`, so no newer one replaces it.
  std::optional<std::string> terminal;
  bool remote = false;  // the last source lists the remote directory
  Done done;
};

struct SearchService::Lane {
  boost::asio::thread_pool listings{kListingThreads};
  boost::asio::thread_pool database{kDatabaseThreads};
  std::mutex mutex;
  // The newest query of each terminal, so the next one can end it.
  std::map<std::string, std::shared_ptr<Query>> latest;

  void start(std::shared_ptr<Query> query) {
    if (query->terminal) {
      std::shared_ptr<Query> older;
      {
        std::lock_guard lock(mutex);
        auto& slot = latest[*query->terminal];
        // Swapped under the lock but cancelled after it is released, so closing a channel does not
        // hold up queries of other terminals.
        older = std::exchange(slot, query);
      }
      if (older) older->cancel.cancel();
    }
    // Slots and counter must be ready before the first post: a job may finish at once, and
    // counting down from 0 would wrap and leave the query unfinished.
    query->results.resize(query->sources.size());
    query->remaining = query->sources.size();
    // With no job to do it, the callback is made here, on the caller's thread.
    if (query->sources.empty()) return finish(*query);
    for (std::size_t i = 0; i < query->sources.size(); ++i) {
      const bool remote = query->remote && i + 1 == query->sources.size();
      // The job holds the query by shared pointer, which keeps it alive after `latest` has let go
      // of it.
      auto job = [this, query, i] {
        if (!query->cancel.cancelled()) query->results[i] = query->sources[i]();
        // Exactly one job sees the old value 1, whichever ends last, and that one finishes the
        // query. The acquire-release order makes the other jobs' results visible to it.
        if (query->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) finish(*query);
      };
      if (remote) {
        boost::asio::post(listings, std::move(job));
      } else {
        boost::asio::post(database, std::move(job));
      }
    }
  }

  void finish(Query& query) {
    if (query.terminal) {
      std::lock_guard lock(mutex);
      auto it = latest.find(*query.terminal);
      // Erased only if still this query; one that was replaced must not remove its successor.
      if (it != latest.end() && it->second.get() == &query) latest.erase(it);
    }
    std::vector<module::CompletionItem> items;
    if (!query.cancel.cancelled()) items = merge_sources(query.results, std::cerr);
    // The lock is released by now, so the callback may start another query without deadlocking on
    // it.
    query.done(std::move(items));
  }

  // Cancels first so that listings waiting on a server end early, then waits for both pools. The
  // jobs use the lane through a plain `this`, so it must not be destroyed before the joins return.
  void stop() {
    {
      std::lock_guard lock(mutex);
      for (auto& [terminal, query] : latest) query->cancel.cancel();
    }
    listings.join();
    database.join();
  }
};

SearchService::SearchService(db::Handle db, std::shared_ptr<const tty::ShellManager> shells)
    : db_(db), shells_(std::move(shells)), lane_(std::make_shared<Lane>()) {}

// Blocks until every posted job has ended, so callbacks can still arrive while the destructor
// runs.
SearchService::~SearchService() { lane_->stop(); }

// Queues the enabled sources and returns without waiting for them. The order in which they are
// pushed is the merge priority: history, shortcuts, dictionary, remote directory.
void SearchService::complete(CompletionRequest request, Done done) const {
  auto query = std::make_shared<Query>();
  query->done = std::move(done);
  const auto& prompt = request.prompt;
  // The terminal's connection slot, held until the listing ends, so a terminal closing meanwhile
  // does not cut it short; the terminal itself is not held on the search's threads.
  std::shared_ptr<core::ssh::SharedClient> slot;
  // A terminal that gives no SSH shell leaves the slot empty, and the query then runs without a
  // remote listing.
  if (request.channel && shells_ && on(prompt.dir_prompt)) {
    if (auto found = shells_->ssh_shell(*request.channel)) slot = (*found)->connection();
  }
  if (request.channel) query->terminal = request.channel->to_string();
  auto shared = std::make_shared<const CompletionRequest>(std::move(request));
  // Opens the database when the job runs, on the pool's thread, so a failure to open becomes that
  // source's result.
  auto with_db = [db = db_](auto run) -> SourceResult {
    auto opened = db.get();
    if (!opened) return std::unexpected(opened.error());
    return run(**opened);
  };
  if (on(prompt.historical_command_prompt))
    query->sources.push_back([db = db_, shared] { return HistoryCmdService(db).history_cmd_rank_query(shared->cmd1, shared->session_id); });
  if (on(prompt.shortcut_cmd_prompt))
    query->sources.push_back([with_db, shared] { return with_db([&](auto& d) { return search_shortcut_cmds(d, shared->cmd1); }); });
  if (on(prompt.cmd_prompt))
    query->sources.push_back([with_db, shared] { return with_db([&](auto& d) { return search_cmd_dictionary(d, shared->cmd1); }); });
  if (slot) {
    // The listing has to be pushed last, because `start` sends the last source of a remote query
    // to the listing pool.
    query->remote = true;
    // Takes a plain pointer to the query's own canceller: a shared pointer stored in the query's
    // sources would make the query own itself and never be freed. The running job keeps the query
    // alive meanwhile.
    query->sources.push_back([slot, shared, cancel = &query->cancel] {
      return fs_search(slot, shared->cmd1, shared->cur_dir, cancel);
    });
  }
  lane_->start(std::move(query));
}

}  // namespace service
