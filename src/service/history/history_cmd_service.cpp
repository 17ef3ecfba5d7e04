/*
 * Stores typed lines per session in the `history_cmd` table under increasing positions and turns
 * them back into completion items, then answers the same kind of request from a command
 * dictionary. A position says how recent a line is: adding takes the highest one plus one, a
 * replacement numbers from 1 again, and both listings order or score by it. Queries take a hold on
 * the database's executor, bind the typed text as parameters and walk the rows; the ranked query
 * sorts once more in memory. The dictionary half first splits the line into command, parent path
 * and options, and which of these are set decides which rows are looked up.
 */
#include "service/history/history_cmd_service.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/ssh/exec.hpp"
#include "entity/entities/cmd.hpp"
#include "entity/entities/history_cmd.hpp"
#include "entity/entity.hpp"
#include "utils/log.hpp"
#include "utils/unicode.hpp"

namespace service {
namespace {

using Row = entity::entities::history_cmd::Model;
using Form = entity::entities::history_cmd::Form;

constexpr std::string_view kTarget = "Norvik::service::history_cmd_service";

// An aggregate without GROUP BY gives one row even for a session with no history; its value is
// then NULL, which `add` tests for.
constexpr std::string_view kMaxIndex =
    R"(SELECT MAX("history_cmd"."index") AS "max_index" FROM "history_cmd" WHERE "history_cmd"."session_id" = ? LIMIT 1)";

// SQLite takes the bare columns of each group from the row holding the one MAX, so `id` is the
// newest recording's; that holds only while exactly one MIN/MAX is selected.
constexpr std::string_view kListHead =
    R"(SELECT "history_cmd"."id", "history_cmd"."cmd", "history_cmd"."type", "history_cmd"."session_id", )"
    R"("history_cmd"."index", MAX("history_cmd"."index") AS "max_id" FROM "history_cmd" )"
    R"(WHERE "history_cmd"."session_id" = ?)";
// The optional conditions are appended in the order type, then prefix, so their placeholders come
// after the session's; `list` has to bind in that same order.
constexpr std::string_view kListByType = R"( AND "history_cmd"."type" = ?)";
// Takes three values: the prefix pattern, the kill pattern and the typed text itself, which is
// left out because completing a line to itself offers nothing.
constexpr std::string_view kListByPrefix =
    R"( AND "history_cmd"."cmd" LIKE ? AND "history_cmd"."cmd" NOT LIKE ? AND "history_cmd"."cmd" <> ?)";
constexpr std::string_view kListTail = R"( GROUP BY "history_cmd"."cmd" ORDER BY "max_id" DESC LIMIT 100)";

// The 200-row cut goes by count alone, before any score exists: a recent line outside the 200 most
// frequent is not ranked at all.
constexpr std::string_view kRank =
    R"(SELECT "history_cmd"."cmd" AS "cmd", COUNT("history_cmd"."cmd") AS "count", )"
    R"(MAX("history_cmd"."index") AS "max_index" FROM "history_cmd" )"
    R"(WHERE "history_cmd"."cmd" LIKE ? AND "history_cmd"."cmd" NOT LIKE ? AND "history_cmd"."cmd" <> ? )"
    R"(AND "history_cmd"."session_id" = ? GROUP BY "history_cmd"."cmd" ORDER BY "count" DESC LIMIT 200)";

// The space before the wildcard matters: "kill 4711" is left out while "killall node" is still
// offered.
constexpr std::string_view kKillPattern = "kill %";

// Binds the texts to placeholders 1, 2, 3 and so on, so the list must follow the order of the
// question marks in the SQL. The first bind that fails ends the loop and is returned.
utils::Result<void> bind_texts(utils::sqlite::Statement& statement, std::initializer_list<std::string_view> texts) {
  int index = 1;
  for (std::string_view text : texts) {
    if (auto bound = statement.bind_text(index++, text); !bound) return bound;
  }
  return {};
}

// The replacement rewrites every page of the table and of its three indexes: the old rows' entries
// go (those of the cmd index scattered over all of it), the new ones come. A long history outgrows
// SQLite's default page cache (2 MiB) half way, and SQLite then spills dirty pages into the file
// inside the transaction: a journal sync, the writes, and the same pages read back for the next
// rows. Widened for this transaction only, the cache holds the whole replacement and every page is
// written once, at the commit; the cache only grows as far as the pages touched need.
class ReplacementCache {
 public:
  // 65536 KiB, that is 64 MiB.
  static constexpr int kKibibytes = 64 * 1024;

  // Gives a guard whose destruction puts the old setting back, so the caller has to keep the
  // result in a variable for as long as the wide cache is needed. When the setting is already wide
  // enough, the guard holds no connection and restores nothing.
  static utils::Result<ReplacementCache> widen(utils::sqlite::Connection& connection) {
    auto statement = connection.prepare("PRAGMA cache_size");
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return utils::fail("PRAGMA cache_size gave no value");
    // Read before the change and kept with its sign, because SQLite takes a positive number as
    // pages and a negative one as KiB: -2000 is widened here and later written back as -2000.
    const std::int64_t previous = statement->column_int64(0);
    // Negative: a size in KiB; a setting already as wide is left as it is.
    if (previous < 0 && -previous >= kKibibytes) return ReplacementCache(nullptr, previous);
    if (auto set = connection.exec("PRAGMA cache_size = -" + std::to_string(kKibibytes)); !set)
      return std::unexpected(std::move(set.error()));
    return ReplacementCache(&connection, previous);
  }

  // Takes the connection away from the source. The guard is moved into the returned Result, and a
  // source that still held the connection would restore the old setting as it died, before the
  // replacement had run.
  ReplacementCache(ReplacementCache&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), previous_(other.previous_) {}
  // A second owner would write the old setting back while the first still relies on the wide one.
  ReplacementCache(const ReplacementCache&) = delete;
  ReplacementCache& operator=(const ReplacementCache&) = delete;
  ReplacementCache& operator=(ReplacementCache&&) = delete;
  // Back to the connection's own setting before the commit: the commit writes the pages already
  // held and fetches none, and a smaller setting lets go of clean pages only.
  ~ReplacementCache() {
    // Null after a move, or when `widen` found nothing to change.
    if (connection_ == nullptr) return;
    // A destructor cannot return the failure, so it is logged; the connection then goes on with
    // the wide setting.
    if (auto restored = connection_->exec("PRAGMA cache_size = " + std::to_string(previous_)); !restored)
      utils::log::error(kTarget, "cache_size not restored: {}", restored.error().message);
  }

 private:
  ReplacementCache(utils::sqlite::Connection* connection, std::int64_t previous)
      : connection_(connection), previous_(previous) {}

  // Borrowed, so the connection must outlive the guard; null means there is nothing to restore.
  utils::sqlite::Connection* connection_;
  std::int64_t previous_;
};

// The root damps recency against frequency: 4 uses with the latest at position 100 score 40, 10
// uses with the latest at position 9 score 30. A negative position gives NaN, which `rank_history`
// deals with.
double score(const module::HistoryCmdStat& stat) {
  return static_cast<double>(stat.count) * std::sqrt(static_cast<double>(stat.max_index));
}

}  // namespace

HistoryCmdService::HistoryCmdService(db::Handle db) : db_(db) {}

utils::Result<void> HistoryCmdService::add(const module::AddHistoryCmdDTO& dto) const {
  // A typed command line may hold a password or a token: never above debug.
  utils::log::debug(kTarget, "add_history_cmd_dto:{}", module::debug_form(dto));
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));

  // Stays 1 for a session without history; with a highest position of 41 it becomes 42. It is
  // 64-bit so that the addition cannot overflow before the range check below.
  std::int64_t next = 1;
  {
    // The hold and the cached statement end with this block, before the insert goes to the
    // database on its own.
    auto hold = entity::Executor(**db).hold();
    if (!hold) return std::unexpected(std::move(hold.error()));
    auto statement = hold->connection().prepare_cached(kMaxIndex);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_texts(**statement, {dto.session_id}); !bound) return bound;
    auto row = (*statement)->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row && !(*statement)->column_is_null(0)) next = (*statement)->column_int64(0) + 1;
  }
  // Positions are 32-bit: a history at the top of the range has no next position.
  if (next > std::numeric_limits<std::int32_t>::max() || next < std::numeric_limits<std::int32_t>::min())
    return utils::fail("history position out of range");

  auto form = Form::new_form();
  // Trimmed because the listings group by exact text: "ls" and "ls " would otherwise count as two
  // lines. The cast loses nothing after the range check above.
  form.set(&Row::cmd, std::string(utils::trim_unicode_space(dto.cmd)))
      .set(&Row::type, dto.type)
      .set(&Row::session_id, dto.session_id)
      .set(&Row::index, static_cast<std::int32_t>(next));
  if (auto inserted = entity::insert_plain(**db, form); !inserted) return std::unexpected(std::move(inserted.error()));
  entity::notify_data_changed();
  return {};
}

// Builds the SQL from the conditions that apply, then binds with a running index, so a value takes
// a number only when its condition was appended.
utils::Result<std::vector<module::CompletionItem>> HistoryCmdService::list(
    const std::string& session_id, const std::optional<std::string>& type,
    const std::optional<std::string>& cmd1) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  utils::log::debug(kTarget, "{}", core::ssh::escaped_line(cmd1.value_or("")));
  // An empty `cmd1` counts as absent: the full list comes back, "kill " lines included.
  const bool by_prefix = cmd1 && !cmd1->empty();
  // Values are bound and not spliced in, so type and prefix being present or absent gives just
  // four different texts for `prepare_cached`.
  std::string sql(kListHead);
  if (type) sql += kListByType;
  if (by_prefix) sql += kListByPrefix;
  sql += kListTail;

  auto hold = entity::Executor(**db).hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  auto statement = hold->connection().prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  int index = 1;
  // One result is carried through the binds: after a failure the later ones are skipped and the
  // check below reports the first error. With type and prefix both given, the numbers are session
  // 1, type 2, pattern 3, kill pattern 4 and `cmd1` 5.
  utils::Result<void> bound = (*statement)->bind_text(index++, session_id);
  if (bound && type) bound = (*statement)->bind_text(index++, *type);
  const std::string pattern = by_prefix ? *cmd1 + "%" : std::string();
  if (bound && by_prefix) bound = (*statement)->bind_text(index++, pattern);
  if (bound && by_prefix) bound = (*statement)->bind_text(index++, kKillPattern);
  if (bound && by_prefix) bound = (*statement)->bind_text(index++, *cmd1);
  if (!bound) return std::unexpected(std::move(bound.error()));

  std::vector<module::CompletionItem> items;
  entity::RowSet set(**statement);
  auto walked = set.for_each([&](const entity::Row& row) -> utils::Result<void> {
    auto record = row.record<Row>();
    if (!record) return std::unexpected(std::move(record.error()));
    // The value is the row's id as text, whereas the ranked query puts the command itself there;
    // the two kinds of item are not interchangeable.
    items.push_back({.label = std::move(record->cmd),
                     .value = std::to_string(record->id),
                     .type = module::kHistoryCmdType,
                     .desc = std::nullopt});
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return items;
}

// Rows are deleted by `session_id` but inserted under each record's own session id, so the caller
// must pass records of that same session. Any error returned from the lambda fails the
// transaction, old rows included.
utils::Result<void> HistoryCmdService::replace_history_cmds(
    const std::string& session_id, const std::vector<module::AddHistoryCmdDTO>& records) const {
  return db_.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<void> {
    // Held in a local so the wide cache covers both the delete and the insert; it is restored when
    // the lambda returns.
    auto widened = ReplacementCache::widen(tx.connection());
    if (!widened) return std::unexpected(std::move(widened.error()));
    auto removed = entity::delete_where<Row>(tx, entity::eq(&Row::session_id, session_id));
    if (!removed) return std::unexpected(std::move(removed.error()));
    std::vector<Form> forms;
    forms.reserve(records.size());
    std::int32_t position = 0;
    // Records are expected oldest first, as the highest position counts as the newest. Three
    // records get 1, 2 and 3, and the next `add` continues with 4. The text is stored as given,
    // without the trimming `add` does.
    for (const auto& record : records) {
      auto form = Form::new_form();
      form.set(&Row::cmd, record.cmd)
          .set(&Row::type, record.type)
          .set(&Row::session_id, record.session_id)
          .set(&Row::index, ++position);
      forms.push_back(std::move(form));
    }
    auto inserted = entity::insert_many<Row>(tx, forms);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
  });
}

std::vector<module::HistoryCmdStat> rank_history(std::vector<module::HistoryCmdStat> rows) {
  // A NaN inside the comparator would break the strict weak order the sort relies on.
  const auto key = [](const module::HistoryCmdStat& s) {
    // `sqrt` of a negative position is NaN. Mapped to minus infinity, such a row sorts behind
    // every real score, the lowest of which is 0 for counts that are not negative.
    const double v = score(s);
    return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
  };
  // Stable, so equal scores keep the query's order: 4 uses at position 25 and 2 uses at position
  // 100 both score 20, and the more frequent line stays first.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return key(a) > key(b); });
  return rows;
}

// Lets SQL narrow the history to the most frequent matches, then ranks those by score and keeps
// the first three.
utils::Result<std::vector<module::CompletionItem>> HistoryCmdService::history_cmd_rank_query(
    const std::string& text, const std::string& session_id) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  std::vector<module::HistoryCmdStat> stats;
  {
    auto hold = entity::Executor(**db).hold();
    if (!hold) return std::unexpected(std::move(hold.error()));
    auto statement = hold->connection().prepare_cached(kRank);
    if (!statement) return std::unexpected(std::move(statement.error()));
    const std::string pattern = text + "%";
    // Here the session comes last, unlike in `list`, because `kRank` tests it after the three text
    // conditions.
    if (auto bound = bind_texts(**statement, {pattern, kKillPattern, text, session_id}); !bound)
      return std::unexpected(std::move(bound.error()));
    entity::RowSet set(**statement);
    auto walked = set.for_each([&](const entity::Row& row) -> utils::Result<void> {
      // Columns are read by the aliases given in `kRank`; renaming one there means renaming it
      // here.
      auto cmd = row.get<std::string>("cmd");
      if (!cmd) return std::unexpected(std::move(cmd.error()));
      auto count = row.get<std::int32_t>("count");
      if (!count) return std::unexpected(std::move(count.error()));
      auto max_index = row.get<std::int32_t>("max_index");
      if (!max_index) return std::unexpected(std::move(max_index.error()));
      stats.push_back({std::move(*cmd), *count, *max_index});
      return {};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }
  stats = rank_history(std::move(stats));
  std::vector<module::CompletionItem> items;
  for (std::size_t i = 0; i < stats.size() && i < 3; ++i) {
    // The trimmed copy is taken before the next statement moves the text into the label, which
    // keeps its original spacing.
    std::string value(utils::trim_unicode_space(stats[i].cmd));
    items.push_back({.label = std::move(stats[i].cmd), .value = std::move(value), .type = module::kHistoryCmdType,
                     .desc = std::nullopt});
  }
  return items;
}

}  // namespace service

// ---- the command dictionary ----


namespace service {
namespace {

using DictRow = entity::entities::cmd::Model;

// A lone "-" counts as an option word too.
bool is_option_word(std::string_view word) { return !word.empty() && word.front() == '-'; }

// Joins the half-open range from `from` up to but not including `to`; an empty range gives an
// empty string.
std::string join_words(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

module::CompletionItem command_item(const DictRow& row) {
  return {.label = row.cmd, .value = row.cmd, .type = module::kCmdType, .desc = row.desc};
}

// A damaged `options` value gives no option items for that row.
void append_options(const DictRow& row, const std::string* filter, std::vector<module::CompletionItem>& out) {
  auto options = entity::entities::cmd::read_options(row);
  if (!options) return;
  for (const auto& option : *options) {
    // Every spelling of an option becomes its own item with the shared description, so a filter of
    // "--a" can keep "--all" and drop "-a". A null filter keeps all names.
    for (const auto& name : option.names) {
      if (filter && name.compare(0, filter->size(), *filter) != 0) continue;
      out.push_back({.label = name, .value = name, .type = module::kCmdType, .desc = option.desc});
    }
  }
}

// Takes the query's Result whole, so callers can wrap a query directly and a failed one passes
// through as its error.
utils::Result<std::vector<module::CompletionItem>> rows_as_items(utils::Result<std::vector<DictRow>> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<module::CompletionItem> items;
  for (const auto& row : *rows) items.push_back(command_item(row));
  return items;
}

}  // namespace

// "git remote add -f origin" gives the command "add", the path "git remote" and the options "-f"
// and "origin". An unset path and an empty one differ: the search takes unset as a command without
// a parent, while an empty one is compared as a value.
utils::Result<module::ParsedCommand> parse_command_line(std::string_view line) {
  const auto words = utils::split_unicode_space(line);
  if (words.empty()) return utils::fail("Input command string cannot be empty");
  // A lone word is the command even when it begins with "-".
  if (words.size() == 1) return module::ParsedCommand{.cmd = words[0]};
  // Handled apart so that "ls -l" leaves the path unset; the general case below would set it to an
  // empty string and the lookup would then compare against that.
  if (is_option_word(words[1]))
    return module::ParsedCommand{.cmd = words[0], .options = std::vector<std::string>(words.begin() + 1, words.end())};
  // Keeps the value `words.size()` when no option is found, so the last word becomes the command.
  std::size_t first_option = words.size();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (is_option_word(words[i])) {
      first_option = i;
      break;
    }
  }
  module::ParsedCommand parsed;
  // A first word that is an option leaves no command part: the command and its path are empty.
  if (first_option > 0) {
    parsed.cmd = words[first_option - 1];
    parsed.p_cmd = join_words(words, 0, first_option - 1);
  } else {
    parsed.p_cmd = std::string();
  }
  // Everything from the first option on goes in, plain arguments included. Options that are set
  // thus hold at least one word, which lets the search call `back()` on them.
  if (first_option < words.size())
    parsed.options = std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(first_option), words.end());
  return parsed;
}

// Chooses among three answers: option names once an option was typed, sub-commands plus options
// after a trailing space, and otherwise names that begin with the last word.
utils::Result<std::vector<module::CompletionItem>> search_cmd_dictionary(utils::sqlite::Database& db,
                                                                         const std::string& text) {
  auto parsed = parse_command_line(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Taken from the raw text, since splitting drops it: "git" is a name still being typed, "git "
  // asks for what may follow it.
  const bool trailing_space = !text.empty() && text.back() == ' ';
  const auto& cmd = parsed->cmd;

  if (parsed->options) {
    // Without a path the row is sought by name alone. An unknown command or a row without options
    // gives an empty list, not an error.
    auto lookup = entity::Select<DictRow>().where(entity::eq(&DictRow::cmd, cmd));
    if (parsed->p_cmd) lookup.where(entity::eq(&DictRow::p_cmd, *parsed->p_cmd));
    auto row = lookup.one(db);
    if (!row) return std::unexpected(std::move(row.error()));
    std::vector<module::CompletionItem> items;
    // The last word is the filter, so "git commit --am" offers the names of commit's options that
    // begin with "--am".
    if (*row && (*row)->options) append_options(**row, &parsed->options->back(), items);
    return items;
  }

  // The sub-commands listed under `path`, then every option name of the row found by `own`.
  auto listing_with_options = [&](const std::string& path, entity::Condition own)
      -> utils::Result<std::vector<module::CompletionItem>> {
    auto items = rows_as_items(entity::Select<DictRow>().where(entity::eq(&DictRow::p_cmd, path)).all(db));
    if (!items) return items;
    // `own` pins the parent as well as the name, so a command of the same name under another
    // parent does not lend its options. With no such row the sub-commands are returned alone.
    auto row = entity::Select<DictRow>().where(entity::eq(&DictRow::cmd, cmd)).where(std::move(own)).one(db);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row && (*row)->options) append_options(**row, nullptr, *items);
    return items;
  };

  // For "git remote " the listing path is "git remote" and the row itself is the one under "git";
  // for "git rem" the names under "git" that match "rem%" are returned.
  if (parsed->p_cmd) {
    if (trailing_space)
      return listing_with_options(*parsed->p_cmd + " " + cmd, entity::eq(&DictRow::p_cmd, *parsed->p_cmd));
    return rows_as_items(entity::Select<DictRow>()
                             .where(entity::like(&DictRow::cmd, cmd + "%"))
                             .where(entity::ne(&DictRow::cmd, cmd))
                             .where(entity::eq(&DictRow::p_cmd, *parsed->p_cmd))
                             .all(db));
  }
  if (trailing_space) return listing_with_options(cmd, entity::is_null(&DictRow::p_cmd));
  // No condition excludes the typed name here, so a completely typed "git" is itself among the
  // results, unlike in the sub-command case above.
  return rows_as_items(entity::Select<DictRow>()
                           .where(entity::like(&DictRow::cmd, cmd + "%"))
                           .where(entity::is_null(&DictRow::p_cmd))
                           .all(db));
}

}  // namespace service
