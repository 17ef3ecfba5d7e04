#include "service/session/session_service.hpp"

#include <clocale>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "entity/entities/group.hpp"
#include "entity/entities/ssh_session.hpp"
#include "entity/frame/notifier.hpp"
#include "entity/frame/ops.hpp"
#include "entity/frame/query.hpp"
#include "entity/frame/row.hpp"
#include "entity/frame/statements.hpp"
#include "module/dto/proxy_type.hpp"
#include "module/enums.hpp"
#include "service/session/deletion_log_service.hpp"
#include "service/session/group_service.hpp"
#include "service/session/session_rows.hpp"
#include "service/session/session_service_support.hpp"
#include "tty/local_shell/registry.hpp"
#include "utils/log.hpp"
#include "utils/time/datetime.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace service {

namespace {

constexpr std::string_view kTarget = "Norvik::service::session_service";
constexpr std::int16_t kSessionGroupType = static_cast<std::int16_t>(module::GroupType::Session);
constexpr std::int16_t kLocalShellType = static_cast<std::int16_t>(module::SessionType::LocalShell);

using Session = SessionRecord;
using SshRow = entity::entities::ssh_session::Model;

utils::DateTime now() { return utils::time::system_clock().now(); }

// "host:port" as stored: an IPv6 host gets no brackets.
std::string joined_address(std::string_view host, std::int64_t port) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, port);
  std::string out;
  out.reserve(host.size() + 1 + static_cast<std::size_t>(written.ptr - digits));
  out.append(host);
  out.push_back(':');
  out.append(digits, written.ptr);
  return out;
}

// ---- the session list ----

// The five joins in a fixed order: which detail row gives the address when a node has several is
// decided by the COALESCE order (SSH, Docker, Telnet, RDP). `order` and `created_at` are selected
// too, so the order can be checked on instants rather than on the stored texts.
constexpr std::string_view kListSelect =
    R"(SELECT "session"."id" AS "session_id", "session"."session_name" AS "session_name", )"
    R"("session"."icon" AS "icon", "session"."type" AS "session_type", )"
    R"(COALESCE("ssh_session"."ip", "docker_session"."ip", "telnet_session"."ip", "rdp_session"."ip") AS "session_ip", )"
    R"(COALESCE("ssh_session"."port", "docker_session"."port", "telnet_session"."port", "rdp_session"."port") AS "session_port", )"
    R"("group"."name" AS "group_name", "session"."order" AS "order", "session"."created_at" AS "created_at" )"
    R"(FROM "session" )"
    R"(LEFT JOIN "ssh_session" ON "ssh_session"."session_id" = "session"."id" )"
    R"(LEFT JOIN "docker_session" ON "docker_session"."session_id" = "session"."id" )"
    R"(LEFT JOIN "telnet_session" ON "telnet_session"."session_id" = "session"."id" )"
    R"(LEFT JOIN "rdp_session" ON "rdp_session"."session_id" = "session"."id" )"
    R"(LEFT JOIN "group" ON "group"."id" = "session"."group_id" )"
    R"(WHERE ("session"."temp" <> 1 OR "session"."temp" IS NULL))";
constexpr std::string_view kListByText =
    R"( AND ("session"."session_name" LIKE ? OR "ssh_session"."ip" LIKE ?))";
constexpr std::string_view kListByType = R"( AND "session"."type" = ?)";
constexpr std::string_view kListByGroup = R"( AND "session"."group_id" = ?)";
constexpr std::string_view kListOrder = R"( ORDER BY "session"."order" ASC, "session"."created_at" DESC)";

// Where a listed row goes: its `order`, then its time, newest first.
struct ListedKey {
  std::optional<std::int16_t> order;
  std::optional<utils::DateTime> created_at;  // none when the stored text cannot be read
};

// A damaged time (a synchronised snapshot can bring one) costs the row only its place among
// equals. The list is read often, so each row is reported once per run.
void report_unreadable_time(const std::string& id, const std::string& reason) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    std::lock_guard lock(mutex);
    if (!reported.insert(id).second) return;
  }
  utils::log::warn("app", "session[{}] has an unreadable created_at, listed without it: {}", id, reason);
}

// Unicode lower case through the C library's UTF-8 locale (one code point to one). Bytes that are
// not UTF-8 are kept as they are.
const locale_t& utf8_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = utf8_locale();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      out += text[i];
      ++i;
      continue;
    }
    if (code < 0x80) {
      out += static_cast<char>(code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code);
    } else if (locale != static_cast<locale_t>(nullptr)) {
      utils::append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale)));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

utils::Result<std::vector<SessionResult>> query_stored_sessions(entity::Executor executor, const FindSessionDto& filter) {
  std::string sql(kListSelect);
  if (filter.session_name_or_ip) sql += kListByText;
  if (filter.type) sql += kListByType;
  if (filter.group_id) sql += kListByGroup;
  sql += kListOrder;

  auto hold = executor.hold();
  if (!hold) return std::unexpected(std::move(hold.error()));
  auto statement = hold->connection().prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  int index = 1;
  utils::Result<void> bound;
  if (filter.session_name_or_ip) {
    // A prefix match; "%" and "_" in the text stay wildcards, as users expect of this box.
    const std::string pattern = *filter.session_name_or_ip + "%";
    bound = (*statement)->bind_text(index++, pattern);
    if (bound) bound = (*statement)->bind_text(index++, pattern);
  }
  if (bound && filter.type) bound = (*statement)->bind_int64(index++, *filter.type);
  if (bound && filter.group_id) bound = (*statement)->bind_text(index++, *filter.group_id);
  if (!bound) return std::unexpected(std::move(bound.error()));

  // The columns by index, found on the first row.
  struct Columns {
    int id, name, type, icon, group_name, ip, port, order, created_at;
  };
  std::optional<Columns> columns;
  std::vector<SessionResult> rows;
  std::vector<ListedKey> keys;
  entity::RowSet set(**statement);
  auto walked = set.for_each([&](const entity::Row& row) -> utils::Result<void> {
    if (!columns) {
      columns = Columns{row.column_index("session_id"), row.column_index("session_name"),
                        row.column_index("session_type"), row.column_index("icon"),
                        row.column_index("group_name"), row.column_index("session_ip"),
                        row.column_index("session_port"), row.column_index("order"),
                        row.column_index("created_at")};
    }
    auto id = row.get_at<std::string>(columns->id, "session_id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto name = row.get_at<std::string>(columns->name, "session_name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto type = row.get_at<std::int16_t>(columns->type, "session_type");
    if (!type) return std::unexpected(std::move(type.error()));
    auto icon = row.get_at<std::optional<std::string>>(columns->icon, "icon");
    if (!icon) return std::unexpected(std::move(icon.error()));
    auto group_name = row.get_at<std::optional<std::string>>(columns->group_name, "group_name");
    if (!group_name) return std::unexpected(std::move(group_name.error()));
    auto ip = row.get_at<std::optional<std::string>>(columns->ip, "session_ip");
    if (!ip) return std::unexpected(std::move(ip.error()));
    auto port = row.get_at<std::optional<std::int32_t>>(columns->port, "session_port");
    if (!port) return std::unexpected(std::move(port.error()));
    auto order = row.get_at<std::optional<std::int16_t>>(columns->order, "order");
    if (!order) return std::unexpected(std::move(order.error()));
    auto created_at = row.get_at<utils::DateTime>(columns->created_at, "created_at");
    if (!created_at) report_unreadable_time(*id, created_at.error().message);

    SessionResult& listed = rows.emplace_back();
    listed.session_id = std::move(*id);
    listed.session_name = std::move(*name);
    listed.icon = std::move(*icon);
    listed.group_name = std::move(*group_name);
    listed.session_type = *type;
    listed.session_ip = std::move(*ip);
    listed.session_port = *port;
    if (listed.session_ip && listed.session_port) listed.address = joined_address(*listed.session_ip, *listed.session_port);
    ListedKey& key = keys.emplace_back();
    key.order = *order;
    if (created_at) key.created_at = *created_at;
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));

  // The statement already orders by the stored texts; sorting again on the instants keeps older
  // text forms of a time (another offset, a space for "T") in their true place. Rows whose texts
  // are all of one form come in that order already, and a stable sort would keep them as they are.
  const auto before = [](const ListedKey& a, const ListedKey& b) {
    if (a.order != b.order) return !a.order || (b.order && *a.order < *b.order);
    // Newest first; a row without a readable time goes after the dated ones.
    if (!a.created_at || !b.created_at) return a.created_at.has_value() && !b.created_at.has_value();
    return *a.created_at > *b.created_at;
  };
  if (std::is_sorted(keys.begin(), keys.end(), before)) return rows;
  std::vector<std::size_t> sorted(rows.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](std::size_t a, std::size_t b) { return before(keys[a], keys[b]); });
  std::vector<SessionResult> out;
  out.reserve(rows.size());
  for (std::size_t i : sorted) out.push_back(std::move(rows[i]));
  return out;
}

// The built-in shells the filter keeps; a failed group lookup only drops them.
std::vector<SessionResult> builtin_sessions(entity::Executor executor, const FindSessionDto& filter) {
  if (filter.type && static_cast<std::int16_t>(*filter.type) != kLocalShellType) return {};
  if (filter.group_id) {
    auto group = get_group_by_id(executor, *filter.group_id);
    if (!group || !*group || (*group)->name != kUngroupedName) return {};
  }
  const std::optional<std::string> needle =
      filter.session_name_or_ip ? std::optional<std::string>(lower_case(*filter.session_name_or_ip)) : std::nullopt;
  std::vector<SessionResult> out;
  for (auto& shell : tty::list_builtin_shells()) {
    if (needle && lower_case(shell.name).find(*needle) == std::string::npos) continue;
    SessionResult entry;
    entry.session_id = std::move(shell.id);
    entry.session_name = std::move(shell.name);
    entry.group_name = std::string(kUngroupedName);
    entry.session_type = kLocalShellType;
    entry.built_in = true;
    out.push_back(std::move(entry));
  }
  return out;
}

// ---- the tree ----

// The tree is read in two passes over plain scans, since ssh_session has no index on session_id:
// the listed groups' sessions in storage order, then the SSH rows in storage order, each session
// taking the first row that names it (its lowest rowid, what a scan by session_id finds first).
// A join would have SQLite sort the SSH rows by session_id and build an index over them on every
// read.
constexpr std::string_view kTreeSessionsSelect =
    R"(SELECT "session"."id" AS "id", "session"."group_id" AS "group_id", )"
    R"("session"."session_name" AS "session_name", "session"."type" AS "type" FROM "session" )"
    R"(WHERE "session"."group_id" IN (SELECT "group"."id" FROM "group" WHERE "group"."type" LIKE ?))";
constexpr std::string_view kTreeByType = R"( AND "session"."type" = ?)";
constexpr std::string_view kTreeOrder = R"( ORDER BY "session"."rowid")";

// Every SSH column under "S_", the names the record reader's errors give.
const std::string& tree_ssh_sql() {
  static const std::string sql = [] {
    std::string text = "SELECT ";
    bool first = true;
    for (std::string_view name : entity::Info<SshRow>::names) {
      if (!first) text += ", ";
      first = false;
      text += entity::sql::qualified("ssh_session", name);
      text += " AS ";
      text += entity::sql::quoted("S_" + std::string(name));
    }
    text += R"( FROM "ssh_session" ORDER BY "ssh_session"."rowid")";
    return text;
  }();
  return sql;
}

// The tree being built: the group nodes in list order, each found by its id, and each session
// node's place, in row order, until its SSH row is met.
struct TreeGroups {
  std::vector<SessionTreeNode> nodes;
  std::unordered_map<std::string_view, std::size_t> index;  // views of the nodes' ids
  struct Place {
    std::uint32_t group;
    std::uint32_t child;
  };
  std::vector<Place> places;
  // Why a session's node has no address: its SSH row did not read or its route was refused. A
  // node without an address and without an entry here has no SSH row.
  std::unordered_map<std::uint64_t, utils::Error> failures;  // by group << 32 | child
};

// First pass: each listed session's node goes into its group as its row is read, still without an
// address. A session whose group is not listed is passed over without being looked at; a row
// whose session columns do not read fails the walk at once.
utils::Result<void> read_tree_sessions(utils::sqlite::Connection& connection, std::int32_t type, TreeGroups& groups) {
  std::string sql(kTreeSessionsSelect);
  if (type != -1) sql += kTreeByType;
  sql += kTreeOrder;
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The same groups as list_groups(none, Session) lists.
  auto bound = (*statement)->bind_text(1, fmt::format("%{}", kSessionGroupType));
  if (bound && type != -1) bound = (*statement)->bind_int64(2, type);
  if (!bound) return std::unexpected(std::move(bound.error()));

  struct Columns {
    int id, group_id, session_name, type;
  };
  std::optional<Columns> columns;
  entity::RowSet set(**statement);
  return set.for_each([&](const entity::Row& row) -> utils::Result<void> {
    if (!columns) {
      columns = Columns{row.column_index("id"), row.column_index("group_id"), row.column_index("session_name"),
                        row.column_index("type")};
    }
    auto id = row.get_at<std::string>(columns->id, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto group_id = row.get_at<std::string>(columns->group_id, "group_id");
    if (!group_id) return std::unexpected(std::move(group_id.error()));
    auto name = row.get_at<std::string>(columns->session_name, "session_name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto session_type = row.get_at<std::int16_t>(columns->type, "type");
    if (!session_type) return std::unexpected(std::move(session_type.error()));
    const auto group = groups.index.find(*group_id);
    if (group == groups.index.end()) return {};
    auto& children = *groups.nodes[group->second].children;
    groups.places.push_back({static_cast<std::uint32_t>(group->second), static_cast<std::uint32_t>(children.size())});
    SessionTreeNode& node = children.emplace_back();
    node.id = std::move(*id);
    node.name = std::move(*name);
    node.session_type = *session_type;
    return {};
  });
}

// The address of a session's first SSH row, or why it cannot be shown.
utils::Result<std::string> ssh_tree_address(const SshRow& ssh) {
  // The route is not shown, but a row whose route cannot be read is refused as the lookup does.
  auto route = module::proxy_type_from_i32(ssh.proxy_type, ssh.http_proxy_host, ssh.http_proxy_port,
                                           ssh.socket_proxy_host, ssh.socket_proxy_port, ssh.jump_host_id,
                                           ssh.proxy_username, ssh.proxy_pwd);
  if (!route) return std::unexpected(std::move(route.error()));
  return joined_address(ssh.ip, ssh.port);
}

// Second pass: the SSH rows in storage order, each read only when it is the first to name a
// listed session, and the scan ends once every listed session has met its first row.
utils::Result<void> read_tree_ssh_rows(utils::sqlite::Connection& connection, TreeGroups& groups) {
  if (groups.places.empty()) return {};
  // The places of each session id; ids are unique, but a damaged table is read as the join would.
  struct Wanted {
    std::uint32_t first_place;
    bool met = false;
  };
  std::unordered_map<std::string_view, Wanted> wanted;
  wanted.reserve(groups.places.size());
  std::vector<std::uint32_t> next_place(groups.places.size(), UINT32_MAX);
  const auto node_at = [&](std::uint32_t place) -> SessionTreeNode& {
    const auto& at = groups.places[place];
    return (*groups.nodes[at.group].children)[at.child];
  };
  for (std::uint32_t place = 0; place < groups.places.size(); ++place) {
    const auto [found, added] = wanted.try_emplace(node_at(place).id, Wanted{place});
    if (!added) {
      // Appended to the id's chain: its last place is found by walking it (duplicates are rare).
      std::uint32_t tail = found->second.first_place;
      while (next_place[tail] != UINT32_MAX) tail = next_place[tail];
      next_place[tail] = place;
    }
  }
  std::size_t waiting = wanted.size();

  auto statement = connection.prepare_cached(tree_ssh_sql());
  if (!statement) return std::unexpected(std::move(statement.error()));
  sqlite3_stmt* handle = (*statement)->handle();
  const auto layout = entity::RecordLayout<SshRow>::resolve(handle, "S_");
  int key_column = -1;
  for (std::size_t i = 0; i < entity::Info<SshRow>::size; ++i)
    if (entity::Info<SshRow>::names[i] == "session_id") key_column = layout.columns[i];
  SshRow ssh_row;
  while (waiting > 0) {
    auto more = (*statement)->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // Only a text can equal a session's id, which has read as text.
    sqlite3_value* key_value = key_column < 0 ? nullptr : sqlite3_column_value(handle, key_column);
    if (!key_value || sqlite3_value_type(key_value) != SQLITE_TEXT) continue;
    const auto* key_text = reinterpret_cast<const char*>(sqlite3_value_text(key_value));
    const std::string_view key(key_text ? key_text : "", static_cast<std::size_t>(sqlite3_value_bytes(key_value)));
    const auto found = wanted.find(key);
    if (found == wanted.end() || found->second.met) continue;
    found->second.met = true;
    --waiting;
    // A NULL id is no SSH row, as the join that finds none gives. An id that does not read fails
    // as the record's first field, under the same name "S_id".
    if (sqlite3_column_type(handle, layout.columns[0]) == SQLITE_NULL) continue;
    auto address = [&]() -> utils::Result<std::string> {
      if (auto read = entity::read_record_into(handle, layout, ssh_row); !read)
        return std::unexpected(std::move(read.error()));
      return ssh_tree_address(ssh_row);
    }();
    for (std::uint32_t place = found->second.first_place; place != UINT32_MAX; place = next_place[place]) {
      if (address) {
        node_at(place).address = next_place[place] == UINT32_MAX ? std::move(*address) : *address;
      } else {
        const auto& at = groups.places[place];
        groups.failures.emplace(static_cast<std::uint64_t>(at.group) << 32 | at.child, address.error());
      }
    }
  }
  return {};
}

nlohmann::ordered_json tree_node_json(const SessionTreeNode& node) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = node.id;
  out["pid"] = node.pid;
  out["name"] = node.name;
  out["sessionType"] = node.session_type;
  out["latency"] = node.latency ? nlohmann::ordered_json(*node.latency) : nlohmann::ordered_json();
  out["address"] = node.address ? nlohmann::ordered_json(*node.address) : nlohmann::ordered_json();
  if (node.children) {
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const auto& child : *node.children) children.push_back(tree_node_json(child));
    out["children"] = std::move(children);
  } else {
    out["children"] = nullptr;
  }
  out["built_in"] = node.built_in;
  return out;
}

}  // namespace

nlohmann::ordered_json session_tree_to_json(const std::vector<SessionTreeNode>& groups) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& group : groups) out.push_back(tree_node_json(group));
  return out;
}

// ---- nodes ----

utils::Result<std::string> create_session_node(entity::Executor executor, const SessionDto& dto) {
  auto group_id = find_or_create_group(executor, dto.group_name, kSessionGroupType);
  if (!group_id) return std::unexpected(std::move(group_id.error()));
  auto form = entity::EditableForm<Session>::new_form();
  std::string id = utils::new_uuid_v4();
  form.set(&Session::id, id);
  form.set(&Session::group_id, std::optional<std::string>(std::move(*group_id)));
  form.set(&Session::session_name, dto.session_name);
  form.set(&Session::type, dto.type);
  // Absent values are written as NULL, so `order` never takes the schema's default of 0.
  form.set(&Session::icon, dto.icon);
  form.set(&Session::order, dto.order);
  form.set(&Session::temp, dto.temp);
  form.set(&Session::created_at, now());
  if (auto inserted = entity::insert_plain(executor, form); !inserted) return std::unexpected(std::move(inserted.error()));
  return id;
}

utils::Result<SessionRecord> update_session_node(entity::Executor executor, const std::string& id,
                                                 const SessionDto& dto) {
  auto before = entity::find_by_id<Session>(executor, id);
  if (!before) return std::unexpected(std::move(before.error()));
  const std::optional<std::string> old_group_id = *before ? (*before)->group_id : std::nullopt;

  auto group_id = find_or_create_group(executor, dto.group_name, kSessionGroupType);
  if (!group_id) return std::unexpected(std::move(group_id.error()));

  auto form = entity::EditableForm<Session>::new_form();
  form.set(&Session::id, id);
  form.set(&Session::group_id, std::optional<std::string>(*group_id));
  form.set(&Session::session_name, dto.session_name);
  form.set(&Session::type, dto.type);
  form.set(&Session::icon, dto.icon);
  form.set(&Session::order, dto.order);
  form.set(&Session::updated_at, std::optional<utils::DateTime>(now()));
  auto changed = entity::update_plain(executor, form);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // The caller's rollback also takes back a group made for this update.
  if (*changed == 0) return utils::fail(std::string(kNoRecordUpdatedText));
  auto after = entity::find_by_id<Session>(executor, id);
  if (!after) return std::unexpected(std::move(after.error()));
  if (!*after) return utils::fail(std::string(kNoRecordUpdatedText));

  if (old_group_id && *old_group_id != *group_id) {
    auto left = entity::Select<Session>().where(entity::eq(&Session::group_id, *old_group_id)).count(executor);
    if (!left) return std::unexpected(std::move(left.error()));
    if (*left == 0) {
      utils::log::debug(kTarget, "删除空组:[{}]", *old_group_id);
      if (auto deleted = group_delete_with_sessions(executor, *old_group_id); !deleted)
        return std::unexpected(std::move(deleted.error()));
    }
  }
  return std::move(**after);
}

utils::Result<std::optional<SessionNodeVO>> get_session_node(entity::Executor executor, const std::string& id) {
  auto row = entity::find_by_id<Session>(executor, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<SessionNodeVO>();
  SessionNodeVO node;
  node.session_id = (*row)->id;
  node.session_name = (*row)->session_name;
  node.type = (*row)->type;
  node.order = (*row)->order;
  node.icon = (*row)->icon;
  if ((*row)->group_id) {
    auto group = get_group_by_id(executor, *(*row)->group_id);
    if (!group) return std::unexpected(std::move(group.error()));
    if (*group) node.group_name = (*group)->name;
  }
  return std::optional<SessionNodeVO>(std::move(node));
}

utils::Result<std::vector<SessionResult>> list_sessions(entity::Executor executor, const FindSessionDto& filter) {
  // These records reach no file; the forms are built only when someone listens.
  const bool traced = utils::log::enabled(kTarget, utils::log::Level::Info);
  if (traced) utils::log::info(kTarget, "查询会话列表: {}", utils::json::debug_string(filter));
  auto stored = query_stored_sessions(executor, filter);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<SessionResult> out = std::move(*stored);
  for (auto& entry : builtin_sessions(executor, filter)) out.push_back(std::move(entry));
  if (traced) utils::log::info(kTarget, "会话列表: {}", utils::json::debug_string(out));
  return out;
}

utils::Result<std::vector<SessionTreeNode>> list_session_tree(entity::Executor executor, std::int32_t type) {
  auto groups = list_groups(executor, std::nullopt, kSessionGroupType);
  if (!groups) return std::unexpected(std::move(groups.error()));

  TreeGroups tree;
  tree.nodes.reserve(groups->size());
  for (auto& group : *groups) {
    SessionTreeNode node;
    node.id = std::move(group.id);
    node.name = std::move(group.name);
    node.session_type = -1;
    node.children.emplace();
    tree.nodes.push_back(std::move(node));
  }
  // Made once the nodes stand still: the views point into their ids.
  tree.index.reserve(tree.nodes.size());
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.index.emplace(tree.nodes[i].id, i);

  {
    auto hold = executor.hold();
    if (!hold) return std::unexpected(std::move(hold.error()));
    utils::sqlite::Connection& connection = hold->connection();
    // Both passes read one snapshot, as one statement would: no session is met without the SSH
    // row it was written with.
    std::optional<utils::sqlite::Transaction> snapshot;
    if (!connection.in_transaction()) {
      auto begun = utils::sqlite::Transaction::begin(connection);
      if (!begun) return std::unexpected(std::move(begun.error()));
      snapshot.emplace(std::move(*begun));
    }
    if (auto read = read_tree_sessions(connection, type, tree); !read) return std::unexpected(std::move(read.error()));
    if (auto read = read_tree_ssh_rows(connection, tree); !read) return std::unexpected(std::move(read.error()));
    if (snapshot) {
      if (auto ended = snapshot->commit(); !ended) return std::unexpected(std::move(ended.error()));
    }
  }
  // Groups one after the other, each group's sessions in row order: the first session without an
  // address gives the failure.
  for (std::uint32_t g = 0; g < tree.nodes.size(); ++g) {
    const auto& children = *tree.nodes[g].children;
    for (std::uint32_t c = 0; c < children.size(); ++c) {
      if (children[c].address) continue;
      const auto failure = tree.failures.find(static_cast<std::uint64_t>(g) << 32 | c);
      if (failure != tree.failures.end()) return std::unexpected(std::move(failure->second));
      return utils::fail(fmt::format("ssh session[{}]不存在", children[c].id));
    }
  }
  return std::move(tree.nodes);
}

utils::Result<void> delete_session(entity::Executor executor, const std::string& id) {
  utils::log::debug(kTarget, "删除会话:[{}]", id);
  auto row = entity::find_by_id<Session>(executor, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return utils::fail(std::string(kSessionMissingText));
  if (auto removed = entity::delete_where<Session>(executor, entity::eq(&Session::id, id)); !removed)
    return std::unexpected(std::move(removed.error()));
  // A session outside every group (group_id NULL) leaves no group behind to tidy up.
  if (const auto& group_id = (*row)->group_id) {
    auto left = entity::Select<Session>().where(entity::eq(&Session::group_id, *group_id)).count(executor);
    if (!left) return std::unexpected(std::move(left.error()));
    if (*left == 0) {
      utils::log::debug(kTarget, "删除组:[{}]", *group_id);
      if (auto deleted = group_delete_with_sessions(executor, *group_id); !deleted) return deleted;
    }
  }
  if (auto removed = session_rows::delete_kind_rows(executor, id); !removed) return removed;
  if (auto logged = create_deletion_log(executor, deleted_entity::session, id); !logged)
    return std::unexpected(std::move(logged.error()));
  return {};
}

// ---- commands ----

SessionService::SessionService(db::Handle db) : db_(db) {}

utils::Result<std::vector<SessionResult>> SessionService::session_list(const FindSessionDto& filter) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  return list_sessions(**db, filter);
}

utils::Result<std::optional<SessionNodeVO>> SessionService::session_find(const std::string& id) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  return get_session_node(**db, id);
}

utils::Result<std::vector<SessionTreeNode>> SessionService::session_tree(std::int32_t type) const {
  auto db = db_.get();
  if (!db) return std::unexpected(std::move(db.error()));
  return list_session_tree(**db, type);
}

utils::Result<std::string> SessionService::session_add(const SessionDto& dto) const {
  auto id = db_.in_transaction(
      [&](utils::sqlite::Transaction& transaction) { return create_session_node(transaction, dto); });
  if (id) entity::notify_data_changed();
  return id;
}

utils::Result<void> SessionService::session_upd(const std::string& id, const SessionDto& dto) const {
  auto updated = db_.in_transaction(
      [&](utils::sqlite::Transaction& transaction) { return update_session_node(transaction, id, dto); });
  if (!updated) return std::unexpected(std::move(updated.error()));
  entity::notify_data_changed();
  return {};
}

utils::Result<void> SessionService::session_delete(const std::string& id) const {
  auto deleted = db_.in_transaction(
      [&](utils::sqlite::Transaction& transaction) { return delete_session(transaction, id); });
  if (!deleted) return deleted;
  entity::notify_data_changed();
  return {};
}

}  // namespace service
