#include "tty/monitor/traffic.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "tty/monitor/lines.hpp"
#include "tty/monitor/saturating.hpp"

namespace tty::monitor {
namespace {

// `ss` prints ASCII only, so its words are cut at ASCII blanks; a matcher per word keeps 10,000
// connections well under the cost of the command itself.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

template <class F>
void for_each_word(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) f(text.substr(start, i - start));
  }
}

// Every `from` replaced by `to`, left to right in one pass.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  if (at == 0) return;
  out.append(text, at);
  text = std::move(out);
}

// The pieces of `text` between the occurrences of `sep`, at most `max` (the rest ignored).
std::vector<std::string_view> split(std::string_view text, std::string_view sep,
                                    std::size_t max = std::numeric_limits<std::size_t>::max()) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max) {
    const auto hit = text.find(sep);
    if (hit == std::string_view::npos) break;
    parts.push_back(text.substr(0, hit));
    text.remove_prefix(hit + sep.size());
  }
  if (parts.size() < max) parts.push_back(text);
  return parts;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes 1 to `max` characters of a class at `at`; false when none is there.
bool take(std::string_view s, std::size_t& at, std::size_t max, bool (*in)(char)) {
  std::size_t n = 0;
  while (at + n < s.size() && n < max && in(s[at + n])) ++n;
  at += n;
  return n > 0;
}
bool take(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// d{1,3}.d{1,3}.d{1,3}.d{1,3}:d{1,5}, the whole word. Scanned in place: every word of every
// detail line passes here.
bool is_ipv4_endpoint(std::string_view word) {
  std::size_t at = 0;
  for (int group = 0; group < 4; ++group)
    if (!take(word, at, 3, is_digit) || !take(word, at, group < 3 ? '.' : ':')) return false;
  return take(word, at, 5, is_digit) && at == word.size();
}

// An optional "::ffff:", eight groups of 1–4 hex digits, ":" and 1–5 digits, the whole word.
bool is_ipv6_endpoint(std::string_view word) {
  std::size_t at = word.starts_with("::ffff:") ? 7 : 0;
  for (int group = 0; group < 8; ++group)
    if (!take(word, at, 4, is_hex) || !take(word, at, ':')) return false;
  return take(word, at, 5, is_digit) && at == word.size();
}

// The text between a word's first and second ":" (to its end without a second).
std::string_view second_part(std::string_view word) {
  const auto colon = word.find(':');
  if (colon == std::string_view::npos) return {};
  word.remove_prefix(colon + 1);
  return word.substr(0, word.find(':'));
}

// A counter's number, with an optional "+". Not a number within 64 bits: 0, since `ss` prints
// none such and the sums need one.
std::uint64_t counter_value(std::string_view word) {
  std::string_view digits = second_part(word);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

struct Counters {
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
};
using Snapshot = std::unordered_map<std::string, Counters>;

std::string connection_key(std::string_view local_port, std::string_view remote_ip, std::string_view remote_port) {
  std::string key;
  key.reserve(local_port.size() + remote_ip.size() + remote_port.size() + 2);
  key.append(local_port).append("_").append(remote_ip).append(":").append(remote_port);
  return key;
}

// One listing: a record per "tcp" (the prefix of each connection line), its endpoints and counters.
// The key's parts are the first two pieces of each endpoint at ":".
Snapshot parse_snapshot(std::string_view listing) {
  Snapshot map;
  std::vector<std::string_view> kept;
  std::deque<std::string> rewritten;  // the words that lost brackets, kept alive for `kept`
  for (std::string_view chunk : split(listing, "tcp")) {
    if (chunk.find("Recv-Q") != std::string_view::npos || chunk.find("u_str") != std::string_view::npos ||
        chunk.find("udp") != std::string_view::npos)
      continue;
    std::string joined;
    if (chunk.find("\r\n") != std::string_view::npos) {
      joined = chunk;
      replace_all(joined, "\r\n", "");
      chunk = joined;
    }
    kept.clear();
    rewritten.clear();
    for_each_word(chunk, [&](std::string_view word) {
      if (word.find_first_of("[]") != std::string_view::npos) {
        std::string& text = rewritten.emplace_back(word);
        replace_all(text, "[::ffff:", "");
        replace_all(text, "]", "");
        word = text;
      }
      if (is_ipv4_endpoint(word) || is_ipv6_endpoint(word) || word.find("bytes_acked") != std::string_view::npos ||
          word.find("bytes_received") != std::string_view::npos)
        kept.push_back(word);
    });
    if (kept.size() < 2) continue;
    Counters counters;
    const auto acked = std::find_if(kept.begin(), kept.end(), [](std::string_view w) {
      return w.find("bytes_acked") != std::string_view::npos;
    });
    if (acked != kept.end()) counters.tx = counter_value(*acked);
    const auto received = std::find_if(kept.begin(), kept.end(), [](std::string_view w) {
      return w.find("bytes_received") != std::string_view::npos;
    });
    if (received != kept.end()) counters.rx = counter_value(*received);
    map.insert_or_assign(connection_key(second_part(kept[0]), kept[1].substr(0, kept[1].find(':')), second_part(kept[1])),
                         counters);
  }
  return map;
}

// "[::]" as "::", the IPv4-mapped prefix and brackets dropped, then address and port; anything
// that does not cut into exactly two pieces has none.
std::optional<std::pair<std::string, std::string>> endpoint(std::string_view field) {
  std::string rewritten;
  if (field.find_first_of("[]") != std::string_view::npos) {
    rewritten = field;
    replace_all(rewritten, "[::]", "::");
    replace_all(rewritten, "[::ffff:", "");
    replace_all(rewritten, "]", "");
    field = rewritten;
  }
  const auto colon = field.find(':');
  if (colon == std::string_view::npos || field.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(field.substr(0, colon)), std::string(field.substr(colon + 1))};
}

// What follows the first `start` up to its next occurrence, cut before the first `stop`.
std::optional<std::string_view> segment(std::string_view field, std::string_view start, std::string_view stop) {
  const auto at = field.find(start);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = field.substr(at + start.size());
  rest = rest.substr(0, rest.find(start));
  return rest.substr(0, rest.find(stop));
}

// The first process of a `users:((…))` field: its pid, and then its name without "(" or quotes.
void read_process(std::string_view field, NetConnection& row) {
  const auto pid = segment(field, ",pid=", ",fd=");
  if (!pid) return;
  row.pid = std::string(*pid);
  const auto name = segment(field, "users:(", ",");
  if (!name) return;
  std::string text;
  for (char c : *name)
    if (c != '(') text += c;
  const auto first = text.find_first_not_of('"');
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of('"') - first + 1);
  row.procName = std::move(text);
}

// Growth over the window; a counter lower than before belongs to a reused key, so its later value.
std::uint64_t growth(std::uint64_t before, std::uint64_t after) { return after >= before ? after - before : after; }

bool passes(const std::optional<std::string>& filter, std::string_view value) {
  return !filter || filter->empty() || value == *filter;
}

std::uint16_t saturate_u16(std::size_t n) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint16_t>::max()));
}

}  // namespace

std::vector<NetConnection> analyse_traffic(std::string_view snapshots, std::string_view socket_table,
                                           const std::optional<std::string>& pid,
                                           const std::optional<std::string>& port) {
  const auto halves = split(snapshots, kTrafficSnapshotSeparator, 3);
  const Snapshot before = parse_snapshot(halves[0]);
  const Snapshot after = halves.size() > 1 ? parse_snapshot(halves[1]) : Snapshot();

  std::vector<NetConnection> groups;
  std::vector<NetConnection> connections;
  for_each_line(socket_table, [&](std::string_view line) {
    std::string_view fields[6];
    std::size_t count = 0;
    for_each_word(line, [&](std::string_view w) {
      if (count < 6) fields[count] = w;
      ++count;
    });
    if (count < 5) return;
    const bool listening = fields[0] == "LISTEN";
    if (!listening && fields[0] != "ESTAB") return;  // other states never reach a list
    NetConnection row;
    row.state = std::string(fields[0]);
    if (auto local = endpoint(fields[3])) std::tie(row.localIp, row.localPort) = std::move(*local);
    if (auto remote = endpoint(fields[4])) {
      row.remoteIp = std::move(remote->first);
      row.remotePort = std::move(remote->second);
    }
    if (count >= 6 && fields[5].size() > 5 && fields[5].starts_with("users:")) read_process(fields[5], row);
    if (!row.pid || !passes(pid, *row.pid) || !passes(port, row.localPort)) return;
    if (row.remoteIp) {
      const std::string key = connection_key(row.localPort, *row.remoteIp, row.remotePort);
      if (auto later = after.find(key); later != after.end()) {
        const auto earlier = before.find(key);
        const Counters base = earlier == before.end() ? Counters{} : earlier->second;
        row.rxBytes = growth(base.rx, later->second.rx);
        row.txBytes = growth(base.tx, later->second.tx);
      }
    }
    (listening ? groups : connections).push_back(std::move(row));
  });

  // The first group of each local port, and the first "_"-port group of each pid: the same choice
  // as scanning the list from its start for every connection.
  std::unordered_map<std::string, std::size_t> by_port;
  std::unordered_map<std::string, std::size_t> by_pid;
  const auto index = [&](std::size_t i) {
    by_port.try_emplace(groups[i].localPort, i);
    if (groups[i].localPort == "_") by_pid.try_emplace(*groups[i].pid, i);
  };
  for (std::size_t i = 0; i < groups.size(); ++i) index(i);
  for (auto& connection : connections) {
    std::size_t target;
    if (auto hit = by_port.find(connection.localPort); hit != by_port.end()) {
      target = hit->second;
    } else if (auto own = by_pid.find(*connection.pid); own != by_pid.end()) {
      target = own->second;
    } else {
      NetConnection group;
      group.localIp = group.localPort = group.remotePort = "_";
      group.remoteIp = "_";
      group.state = "LISTEN";
      group.pid = connection.pid;
      group.procName = connection.procName;
      groups.push_back(std::move(group));
      target = groups.size() - 1;
      index(target);
    }
    groups[target].subset.push_back(std::move(connection));
  }

  for (auto& group : groups) {
    std::unordered_set<std::string_view> peers;
    for (const auto& member : group.subset) {
      peers.insert(member.remoteIp ? std::string_view(*member.remoteIp) : std::string_view());
      group.rxBytes = saturating_add(group.rxBytes, member.rxBytes);
      group.txBytes = saturating_add(group.txBytes, member.txBytes);
    }
    group.ipCount = saturate_u16(peers.size());
    group.connectCount = saturate_u16(group.subset.size());
  }
  return groups;
}

}  // namespace tty::monitor
