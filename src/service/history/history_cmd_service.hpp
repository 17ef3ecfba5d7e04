#pragma once
// The command history of each session: lines recorded as they are typed, the history pop-up's
// list, the wholesale replacement by the remote shell's history file, and the ranked history that
// completion offers.
#include <optional>
#include <string>
#include <vector>

#include "module/dto/command_history.hpp"
#include "service/db/handle.hpp"
#include "utils/error.hpp"
#include "utils/sqlite/sqlite.hpp"

namespace service {

class HistoryCmdService {
 public:
  explicit HistoryCmdService(db::Handle db);

  // Records the trimmed line at the session's next position (over every type) and notifies.
  utils::Result<void> add(const module::AddHistoryCmdDTO& dto) const;

  // The session's distinct lines, most recently used first, at most 100; with a non-empty `cmd1`
  // only those that begin with it (its wildcards live), except itself and "kill " lines.
  utils::Result<std::vector<module::CompletionItem>> list(const std::string& session_id,
                                                          const std::optional<std::string>& type,
                                                          const std::optional<std::string>& cmd1) const;

  // Replaces the session's whole history by `records`, in order, at positions 1…n, all or nothing.
  // Silent: history does not travel with synchronisation.
  utils::Result<void> replace_history_cmds(const std::string& session_id,
                                           const std::vector<module::AddHistoryCmdDTO>& records) const;

  // At most three lines that begin with `text`, ranked by count × √(latest position).
  utils::Result<std::vector<module::CompletionItem>> history_cmd_rank_query(const std::string& text,
                                                                            const std::string& session_id) const;

 private:
  db::Handle db_;
};

// The ranking of history_cmd_rank_query over rows as the query returned them (most frequent
// first): stable, by score descending; a damaged position (below 0) has no score and goes last.
std::vector<module::HistoryCmdStat> rank_history(std::vector<module::HistoryCmdStat> rows);

}  // namespace service

namespace service {

// Splits a typed line for the command dictionary. No word: "Input command string cannot be empty".
utils::Result<module::ParsedCommand> parse_command_line(std::string_view line);

// Commands, sub-commands or option names of the dictionary for the typed line, as "CMD" items.
utils::Result<std::vector<module::CompletionItem>> search_cmd_dictionary(utils::sqlite::Database& db,
                                                                         const std::string& text);

}  // namespace service
