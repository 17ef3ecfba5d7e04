/*
 * Turns status codes into phrases, reply bodies into valid UTF-8, and text into URL-escaped form.
 * decode_body_text picks the encoding in a fixed order: byte-order mark, then charset label, then
 * plain UTF-8. Other encodings go through convert and iconv, while UTF-8 input goes through
 * sanitize_utf8, which checks it by hand; both put U+FFFD where input does not decode. The two URL
 * encoders share one escape writer and differ in the bytes they leave alone and in how they write
 * a space.
 */
#include "utils/http_text.hpp"

#include <iconv.h>

#include <cerrno>
#include <algorithm>
#include <optional>



namespace utils::http {

// The phrases are literals that live for the whole program, but fallback is handed back as the
// same view, so the caller's text must outlive the result.
std::string_view reason_phrase(int code, std::string_view fallback) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return fallback;
  }
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The `charset` parameter of a media type, lower-cased, without quotes; none when absent or empty.
std::optional<std::string> charset_of(std::string_view content_type) {
  // Each turn drops everything through the current semicolon, so the media type itself is never
  // taken for a parameter. For text/html; Charset="ISO-8859-2" the first turn yields iso-8859-2.
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    content_type.remove_prefix(semicolon + 1);
    // Found before any continue below, so the loop condition tests the next parameter; on the last
    // one npos makes substr take the rest.
    semicolon = content_type.find(';');
    std::string_view param = trim_blanks(content_type.substr(0, semicolon));
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name;
    for (char c : trim_blanks(param.substr(0, eq))) name += ascii_lower(c);
    if (name != "charset") continue;
    std::string_view value = trim_blanks(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // An empty charset ends the search: the first charset parameter decides, even if another
    // follows.
    if (value.empty()) return std::nullopt;
    std::string label;
    for (char c : value) label += ascii_lower(c);
    return label;
  }
  return std::nullopt;
}

// Well-formed UTF-8 kept, every byte that starts no valid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    // C0, C1 and F5 to FF match no branch and leave len at 0. The first two could only start
    // overlong forms, and no valid sequence starts with the others.
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; }
    // Checked before the loop reads in[i + k], so a sequence cut off by the end of the input is
    // refused without reading past it.
    bool ok = len != 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // Only the lead byte is consumed, so a valid character right behind a broken sequence
      // survives: E2 82 41 becomes two U+FFFD and then A.
      ++i;
    }
  }
  return out;
}

// The width of one code unit, so a bad unit is skipped whole and the rest stays aligned.
std::size_t unit_width(std::string_view label) {
  // The prefix match covers variants such as utf-16le. Labels must already be lower-case, as
  // charset_of and the literals in decode_body_text supply them.
  if (label.rfind("utf-16", 0) == 0 || label.rfind("utf16", 0) == 0 || label == "ucs-2") return 2;
  if (label.rfind("utf-32", 0) == 0 || label.rfind("utf32", 0) == 0 || label == "ucs-4") return 4;
  return 1;
}

// Converts through iconv, replacing each undecodable unit with U+FFFD; none when iconv does not
// know the label. iconv has no replacement mode, so the EILSEQ loop is ours.
std::optional<std::string> convert(std::string_view in, const std::string& label) {
  iconv_t cd = iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const std::size_t skip = unit_width(label);
  std::string out;
  std::string buffer(4096, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    // iconv moves src and dst past what it managed even when it fails, so the text decoded before
    // a bad unit is kept here.
    out.append(buffer.data(), buffer.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    // The output buffer was full: its content is already in out, and the next turn resumes at src
    // with an empty buffer.
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EILSEQ) {
      // The cap keeps src_left from wrapping below zero when fewer bytes than one unit remain. In
      // UTF-16, skipping a single byte would misalign every later unit.
      const std::size_t n = std::min(skip, src_left);
      src += n;
      src_left -= n;
    } else {
      break;  // EINVAL: an incomplete sequence at the end
    }
  }
  // Flush any shift state.
  char* dst = buffer.data();
  std::size_t dst_left = buffer.size();
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer.data(), buffer.size() - dst_left);
  iconv_close(cd);
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  if (starts_with(bytes, "\xEF\xBB\xBF")) return sanitize_utf8(bytes.substr(3));
  // The label names the byte order because the mark that told it has just been removed.
  if (starts_with(bytes, "\xFF\xFE")) return *convert(bytes.substr(2), "utf-16le");
  if (starts_with(bytes, "\xFE\xFF")) return *convert(bytes.substr(2), "utf-16be");
  const auto label = charset_of(content_type);
  if (label && *label != "utf-8" && *label != "utf8") {
    if (auto text = convert(bytes, *label)) return *std::move(text);
  }
  return sanitize_utf8(bytes);
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The byte must come in unsigned, since a negative char would shift to a negative index into kHex.
// 0xC3 gives the indexes 12 and 3, so %C3.
void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += ch;
    else append_escaped(out, c);
  }
  return out;
}

// A literal plus is escaped as %2B, which keeps it distinct from the + that stands for a space: "a
// b+c" becomes a+b%2Bc.
std::string form_url_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += ch;
    else if (c == ' ') out += '+';
    else append_escaped(out, c);
  }
  return out;
}

}  // namespace utils::http
