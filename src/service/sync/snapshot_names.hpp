#pragma once
// Snapshot file names: "Norvik-" + osType + "-" + local "%Y-%m-%d_%H-%M-%S" + ".json", the same in
// a local folder and on a WebDAV server, and how an import picks among them: by the time in the
// name (never the file's own modification time), the newest of all and the newest written by
// this system's osType, the first met winning a tie.
#include <optional>
#include <string>
#include <string_view>

#include "utils/time/datetime.hpp"

namespace service::sync {

// The name an export made at `now` writes.
std::string snapshot_file_name(const utils::DateTime& now);

struct SnapshotName {
  std::string os_type;
  utils::time::CivilDateTime time;
};

// A local folder entry's name: "Norvik-" and ".json" exactly, the osType up to the first "-" after
// the prefix, and the rest a whole, zero-padded, real calendar time. Anything else is none.
std::optional<SnapshotName> parse_local_snapshot_name(std::string_view name);

// A name from a WebDAV listing, read more loosely since other clients write there too: it must
// hold "Norvik-"; with every "Norvik-" removed, the osType runs up to the first "-" and the time is
// what follows less its last five code points (the ".json", not checked). None when no real time
// is left.
std::optional<SnapshotName> parse_listed_snapshot_name(std::string_view name);

// A "%Y-%m-%d_%H-%M-%S" text as written (zero-padded, every field in range), or none.
std::optional<utils::time::CivilDateTime> parse_file_stamp(std::string_view text);

// The two candidates of an import, fed in listing order.
class SnapshotPicker {
 public:
  void offer(const std::string& name, const SnapshotName& parsed);
  // The newest name of all, and the newest of this system's osType.
  const std::optional<std::string>& newest() const { return newest_; }
  const std::optional<std::string>& newest_own() const { return newest_own_; }

 private:
  std::optional<std::string> newest_;
  utils::time::CivilDateTime newest_time_;
  std::optional<std::string> newest_own_;
  utils::time::CivilDateTime newest_own_time_;
};

}  // namespace service::sync
