#include "utils/utf8_stream.hpp"

#include <algorithm>
#include <cstring>

#include "utils/json/utf8.hpp"

namespace utils {
namespace {

bool is_lead(unsigned char c) { return c >= 0xC2 && c <= 0xF4; }

// Decodes [begin, end) into `out`. Returns how many bytes at the end form the valid start of a
// sequence that the end cut off (to be held back); those are not written.
std::size_t decode_span(const unsigned char* begin, const unsigned char* end, std::string& out) {
  const unsigned char* p = begin;
  const unsigned char* run = begin;  // start of bytes not yet copied to `out`
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t length = json::detail::utf8_sequence(p, end, bad);
    if (length != 0) {
      p += length;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (is_lead(*p) && p + bad == end) return bad;  // a valid prefix the read cut off
    out.append(kReplacementCharacter);
    p += bad;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  return 0;
}

}  // namespace

void Utf8StreamDecoder::decode_into(std::string_view bytes, std::string& out) {
  auto data = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = data + bytes.size();

  if (pending_size_ != 0) {
    // Complete the held-back sequence from the first new bytes; a sequence is at most 4 bytes.
    unsigned char joined[4];
    std::memcpy(joined, pending_, pending_size_);
    const std::size_t take = std::min<std::size_t>(4 - pending_size_, bytes.size());
    std::memcpy(joined + pending_size_, data, take);
    const std::size_t total = pending_size_ + take;

    std::size_t bad = 0;
    const std::size_t length = json::detail::utf8_sequence(joined, joined + total, bad);
    std::size_t used;  // bytes of `joined` dealt with
    if (length != 0) {
      out.append(reinterpret_cast<const char*>(joined), length);
      used = length;
    } else if (bad == total) {
      // Still incomplete: every new byte continued it.
      std::memcpy(pending_, joined, total);
      pending_size_ = total;
      return;
    } else {
      out.append(kReplacementCharacter);
      used = bad;
    }
    data += used - pending_size_;
    pending_size_ = 0;
  }

  const std::size_t held = decode_span(data, end, out);
  std::memcpy(pending_, end - held, held);
  pending_size_ = held;
}

void Utf8StreamDecoder::decode_into(std::string&& bytes, std::string& out) {
  if (out.empty() && pending_size_ == 0) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = begin + bytes.size();
    const unsigned char* p = begin;
    std::size_t bad = 0;
    while (p < end) {
      if (*p < 0x80) {
        ++p;
        continue;
      }
      const std::size_t length = json::detail::utf8_sequence(p, end, bad);
      if (length == 0) break;
      p += length;
    }
    const bool cut_off = p < end && is_lead(*p) && p + bad == end;
    if (p == end || cut_off) {
      const std::size_t held = static_cast<std::size_t>(end - p);
      std::memcpy(pending_, p, held);
      pending_size_ = held;
      bytes.resize(bytes.size() - held);
      out = std::move(bytes);
      return;
    }
  }
  decode_into(std::string_view(bytes), out);
}

std::string Utf8StreamDecoder::finish() {
  if (pending_size_ == 0) return {};
  pending_size_ = 0;
  return std::string(kReplacementCharacter);
}

}  // namespace utils
