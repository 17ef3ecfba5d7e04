#pragma once
// The HTTP texts every client of ours shares: status phrases for error messages, the decoding of a
// reply body into UTF-8, and the two URL encoders. One copy here, so a Docker, cloud or WebDAV error
// reads the same and no client grows an encoder of its own.
#include <string>
#include <string_view>

namespace utils::http {

/// The IANA registry's reason phrase for `code` (418 is "I'm a teapot"); `fallback` for a code the
/// registry has no phrase for. Callers word the fallback, since each area's message names it.
std::string_view reason_phrase(int code, std::string_view fallback);

/// A reply body as UTF-8. A UTF-8 or UTF-16 byte-order mark decides the encoding and is removed;
/// otherwise the Content-Type's `charset` parameter (case-insensitive, quotes allowed), and UTF-8
/// when none is named or the label is unknown. Bytes that do not decode become U+FFFD.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

/// Percent-encodes every byte except A–Z a–z 0–9 - . _ ~ (upper-case hex), for path segments and
/// query values.
std::string percent_encode(std::string_view text);

/// application/x-www-form-urlencoded: space becomes "+", A–Z a–z 0–9 * - . _ stay, every other
/// byte becomes "%XX" (so "~" is "%7E").
std::string form_url_encode(std::string_view text);

}  // namespace utils::http
