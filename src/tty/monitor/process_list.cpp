#include "tty/monitor/process_list.hpp"

#include <unordered_map>
#include <utility>

#include "tty/monitor/lines.hpp"
#include "utils/unicode.hpp"

namespace tty::monitor {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A byte offset moved back to the start of the character it falls in, so a cut never splits one.
std::size_t char_start(std::string_view line, std::size_t offset) {
  while (offset > 0 && offset < line.size() && is_continuation(line[offset])) --offset;
  return offset;
}

using ProcessMap = std::unordered_map<std::string, std::pair<std::string, std::string>>;

// pid → (short name, command line), cut at the heading's first and second 'C' (both COMMAND
// columns); a later pid wins. A heading without two columns gives nothing, a line that does not
// reach the second column is skipped.
ProcessMap collect_ps_commands(std::string_view ps) {
  ProcessMap map;
  bool heading = true;
  std::size_t first = 0;
  std::size_t second = 0;
  bool usable = false;
  for_each_line(ps, [&](std::string_view line) {
    if (heading) {
      heading = false;
      first = line.find('C');
      if (first == std::string_view::npos) return;
      second = line.find('C', first + 1);
      usable = second != std::string_view::npos;
      return;
    }
    if (!usable || line.size() < second) return;
    const std::size_t a = char_start(line, first);
    const std::size_t b = char_start(line, second);
    std::string pid(utils::trim_unicode_space(line.substr(0, a)));
    if (pid.empty()) return;
    map.insert_or_assign(std::move(pid), std::pair{std::string(utils::trim_unicode_space(line.substr(a, b - a))),
                                                   std::string(utils::trim_unicode_space(line.substr(b)))});
  });
  return map;
}

}  // namespace

std::vector<ProcessRow> parse_process_list(std::string_view top, std::string_view ps,
                                           const std::optional<std::string>& task) {
  const ProcessMap commands = collect_ps_commands(ps);
  const std::optional<std::string> needle = task ? std::optional(utils::to_lower_unicode(*task)) : std::nullopt;
  std::vector<ProcessRow> rows;
  for_each_line(top, [&](std::string_view line) {
    auto words = utils::split_unicode_space(line);
    if (words.size() != 6) return;
    auto found = commands.find(words[1]);
    if (found == commands.end()) return;
    if (needle && !needle->empty() && utils::to_lower_unicode(found->second.second).find(*needle) == std::string::npos)
      return;
    rows.push_back({words[1], words[0], words[4], words[2], words[3], found->second.first, found->second.second});
  });
  return rows;
}

}  // namespace tty::monitor
