// json_read: the strict record reader against nlohmann::json::parse plus hand-written field
// extraction with the same type checks, into the same struct, on one generated ~20 MB array of
// session records. Both sides parse date-times with the same parser, in alternating rounds
// (--runs, NORVIK_BENCH_ROUNDS). Prints one line:
//   json_read: norvik=<MB/s>MB/s reference=<MB/s>MB/s ratio=<norvik/reference> (spread ...)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../rounds.hpp"
#include "utils/json/json.hpp"
#include "utils/time/datetime.hpp"

namespace {

// A bench-local copy of the session record's shape (nine snake-case keys).
struct Session {
  std::string id;
  std::string session_name;
  std::int16_t type = 0;
  std::optional<std::string> group_id;
  std::optional<std::int16_t> order;
  std::optional<std::string> icon;
  std::optional<bool> temp;
  utils::DateTime created_at;
  std::optional<utils::DateTime> updated_at;

  bool operator==(const Session&) const = default;

  // Each key is tied to a member pointer here. The keys must stay the same as those written by
  // make_input and looked up in reference_read, or the two sides no longer read the same record.
  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Model", field("id", &Session::id), field("session_name", &Session::session_name),
                               field("type", &Session::type), field("group_id", &Session::group_id),
                               field("order", &Session::order), field("icon", &Session::icon),
                               field("temp", &Session::temp), field("created_at", &Session::created_at),
                               field("updated_at", &Session::updated_at));
  }
};

// The fixed seed gives every run of one build the same text. Records are appended until the target
// is reached, so the result overshoots it by at most one record and the closing bracket.
std::string make_input(std::size_t target_bytes) {
  std::mt19937_64 rng(20250317);
  auto hex = [&](std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += digits[rng() % 16];
    return s;
  };
  // Has the 8-4-4-4-12 shape of a version 4 UUID, with the version digit 4 and the variant digit a
  // held fixed.
  auto uuid = [&] { return hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12); };
  // These go into the JSON as they stand, so quotes and tabs are already escaped: the C++ text
  // \\\" leaves \" in the input, which a reader has to unescape. A new name needs the same care.
  static const char* const names[] = {"web-prod-01", "db \\\"primary\\\"", "跳板机", "build box", "k8s node 7",
                                      "staging/api", "tab\\tseparated", "édition"};
  static const char* const icons[] = {"linux", "ubuntu", "debian", "windows", "docker"};

  std::string out = "[";
  std::int64_t seconds = 1700000000;
  while (out.size() < target_bytes) {
    // The opening bracket alone makes the size 1, so the first record gets no comma and each later
    // one does.
    if (out.size() > 1) out += ',';
    seconds += static_cast<std::int64_t>(rng() % 5000);
    const auto created = utils::DateTime(seconds, static_cast<std::uint32_t>(rng() % 1000) * 1000000);
    // The draws make a group present in about three records of four, an order in half and an icon
    // in two of three. An absent value is written as null, so every record still carries all nine
    // keys.
    const bool has_group = rng() % 4 != 0;
    const bool has_order = rng() % 2 == 0;
    const bool has_icon = rng() % 3 != 0;
    const int temp = static_cast<int>(rng() % 3);
    const bool has_updated = rng() % 2 == 0;
    out += fmt::format(
        R"({{"id":"{}","session_name":"{} {}","type":{},"group_id":{},"order":{},"icon":{},"temp":{},"created_at":"{}","updated_at":{}}})",
        uuid(), names[rng() % std::size(names)], rng() % 1000, rng() % 8,
        has_group ? "\"" + uuid() + "\"" : std::string("null"),
        has_order ? std::to_string(static_cast<int>(rng() % 2000) - 1000) : std::string("null"),
        has_icon ? "\"" + std::string(icons[rng() % std::size(icons)]) + "\"" : std::string("null"),
        temp == 0 ? "null" : temp == 1 ? "true" : "false", utils::time::format_json(created),
        has_updated ? "\"" + utils::time::format_json(utils::DateTime(seconds + 60, 0)) + "\"" : std::string("null"));
  }
  out += ']';
  return out;
}

// ---- the reference: DOM parse, then the same checks by hand ----

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error(what); }

// A missing optional key yields a shared static null, so optional_of treats it just like an
// explicit null. The result is a reference, either to that static or into the document, which must
// outlive its use.
const nlohmann::json& member(const nlohmann::json& object, const char* key, bool required) {
  static const nlohmann::json null_value;
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) refuse(fmt::format("missing field `{}`", key));
    return null_value;
  }
  return *it;
}

std::string text_of(const nlohmann::json& v) {
  if (!v.is_string()) refuse("expected a string");
  return v.get<std::string>();
}

// The parser stores non-negative integers as unsigned, and is_number_integer is true for those
// too, so the unsigned case comes first. Its check precedes the cast because 18446744073709551615
// would otherwise turn into -1 and pass as an i16. A float such as 3.0 is refused.
std::int16_t i16_of(const nlohmann::json& v) {
  std::int64_t n = 0;
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > 32767) refuse("expected i16");
    n = static_cast<std::int64_t>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    n = v.get<std::int64_t>();
  } else {
    refuse("expected i16");
  }
  // Decides for negative numbers: -32768 passes and -32769 is refused.
  if (n < std::numeric_limits<std::int16_t>::min() || n > std::numeric_limits<std::int16_t>::max())
    refuse("expected i16");
  return static_cast<std::int16_t>(n);
}

bool bool_of(const nlohmann::json& v) {
  if (!v.is_boolean()) refuse("expected a boolean");
  return v.get<bool>();
}

utils::DateTime time_of(const nlohmann::json& v) {
  if (!v.is_string()) refuse("expected an RFC 3339 formatted date and time string");
  auto parsed = utils::time::parse_json_datetime(v.get_ref<const std::string&>());
  if (!parsed) refuse(parsed.error());
  return *parsed;
}

// Only null becomes an empty optional. A value of the wrong type still throws from convert.
template <class F>
auto optional_of(const nlohmann::json& v, F convert) -> std::optional<decltype(convert(v))> {
  if (v.is_null()) return std::nullopt;
  return convert(v);
}

// Builds the whole document tree first and then copies out the fields. Freeing the tree on return
// falls within the measured time.
std::vector<Session> reference_read(const std::string& text) {
  const nlohmann::json document = nlohmann::json::parse(text);
  if (!document.is_array()) refuse("expected a sequence");
  std::vector<Session> out;
  for (const auto& element : document) {
    if (!element.is_object()) refuse("expected struct Model");
    Session s;
    s.id = text_of(member(element, "id", true));
    s.session_name = text_of(member(element, "session_name", true));
    s.type = i16_of(member(element, "type", true));
    s.group_id = optional_of(member(element, "group_id", false), text_of);
    s.order = optional_of(member(element, "order", false), i16_of);
    s.icon = optional_of(member(element, "icon", false), text_of);
    s.temp = optional_of(member(element, "temp", false), bool_of);
    s.created_at = time_of(member(element, "created_at", true));
    s.updated_at = optional_of(member(element, "updated_at", false), time_of);
    out.push_back(std::move(s));
  }
  return out;
}

// Turns an error result into the same exception the reference throws, and moves the records out so
// that no copy of them is timed.
std::vector<Session> norvik_read(const std::string& text) {
  auto sessions = utils::json::from_text<std::vector<Session>>(text);
  if (!sessions) refuse(sessions.error());
  return std::move(*sessions);
}

template <class F>
double seconds_of(F&& work, std::vector<Session>& result) {
  const auto start = std::chrono::steady_clock::now();
  // The assignment also frees the records of the previous round, so that cost is inside the
  // measured time on both sides.
  result = work();
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 20;
  int runs = bench::rounds(7);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--mb") megabytes = static_cast<std::size_t>(std::strtoul(argv[i + 1], nullptr, 10));
    // Zero, a negative number or text that is no number gives one run.
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }

  const std::string input = make_input(megabytes * 1000 * 1000);
  // Taken from the real input size, not the requested one, since make_input overshoots.
  const double mb = static_cast<double>(input.size()) / 1e6;

  bench::Samples samples;
  std::vector<Session> ours;
  std::vector<Session> theirs;
  try {
    // Each round yields a speed, not a time: 20 MB read in 0.1 s counts as 200.
    samples = bench::alternate(
        runs, [&] { return mb / seconds_of([&] { return norvik_read(input); }, ours); },
        [&] { return mb / seconds_of([&] { return reference_read(input); }, theirs); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "json_read: read failed: %s\n", e.what());
    return 1;
  }
  // Compares the records of each side's last round. The empty check matters for --mb 0, where the
  // input is just [] and two empty results would agree.
  if (ours != theirs || ours.empty()) {
    std::fprintf(stderr, "json_read: the two readers disagree (%zu vs %zu records)\n", ours.size(), theirs.size());
    return 1;
  }

  bench::print("json_read", "MB/s", samples, bench::Better::higher);
  return 0;
}
