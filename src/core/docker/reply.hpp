#pragma once
// What the Engine's replies become: status texts for messages, log text, and the verdict of a pull.
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace core::docker {

// "404 Not Found"; a code without a registered phrase: "599 <unknown status code>".
std::string status_text(unsigned code);

// The payloads of a multiplexed body (8-byte frame headers: stream 0–2, three zero bytes, a
// big-endian length) joined in order, or none when the body is not such frames. A body cut inside
// its last frame passes only when `may_be_cut` (a read that was stopped early) or `declared` (the
// reply's Content-Type says it is multiplexed).
std::optional<std::string> demultiplex(std::string_view body, bool declared, bool may_be_cut);

// A log reply as text: frames taken apart when it is multiplexed (a TTY container's log is raw and
// stays as it is), then decoded once by its byte-order mark, its charset, else UTF-8 with U+FFFD.
std::string log_text(std::string_view body, std::string_view content_type, bool may_be_cut);

// A pull reply: JSON objects one after another. The first `error` (or `errorDetail.message`) fails
// the pull with that text; lines that are not JSON are skipped.
utils::Result<void> pull_outcome(std::string_view body);

}  // namespace core::docker
