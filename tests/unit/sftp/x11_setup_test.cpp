// The X11 connection-setup check and the local display names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ssh/x11.hpp"

namespace {

using core::ssh::X11SetupCheck;
using State = X11SetupCheck::State;

const std::string kCookie = "00112233445566778899aabbccddeeff";

// Turns each pair of hex digits into one raw byte, so 32 digits become the 16 bytes that travel in
// the setup. The length must be even, and stoi throws on a pair that does not start with a hex
// digit.
std::string cookie_bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Fills up to a multiple of four with zero bytes, as the X11 protocol asks: 18 characters become
// 20, while 16 or 0 stay.
std::string pad(std::string s) {
  while (s.size() % 4) s.push_back('\0');
  return s;
}

// A connection setup in either byte order.
std::string setup(bool msb, const std::string& name, const std::string& data) {
  // For 18 this gives the bytes 00 12 in hex with the most significant byte first, and 12 00
  // otherwise.
  auto u16 = [&](std::size_t v) {
    return msb ? std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}
               : std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
  };
  std::string s;
  s.push_back(msb ? 'B' : 'l');
  s.push_back('\0');
  // The header is 12 bytes, and its two lengths are those before padding. With the 18-character
  // protocol name and a 16-byte cookie the whole setup is 12 + 20 + 16 = 48 bytes.
  s += u16(11) + u16(0) + u16(name.size()) + u16(data.size()) + std::string(2, '\0');
  return s + pad(name) + pad(data);
}

TEST(X11SetupCheck, AcceptsOnlyARequestedCookie) {
  const std::string good = cookie_bytes(kCookie);
  struct Case {
    const char* name;
    std::string bytes;
    State want;
  };
  const std::vector<Case> cases = {
      {"most significant byte first", setup(true, "MIT-MAGIC-COOKIE-1", good), State::Accepted},
      {"least significant byte first", setup(false, "MIT-MAGIC-COOKIE-1", good), State::Accepted},
      {"wrong cookie", setup(true, "MIT-MAGIC-COOKIE-1", cookie_bytes("ffeeddccbbaa99887766554433221100")),
       State::Rejected},
      {"no authorisation at all", setup(true, "", ""), State::Rejected},
      {"another protocol", setup(true, "XDM-AUTHORIZATION-1", good), State::Rejected},
      {"cookie one byte short", setup(true, "MIT-MAGIC-COOKIE-1", good.substr(0, 15)), State::Rejected},
      {"bad byte order", "X" + setup(true, "MIT-MAGIC-COOKIE-1", good).substr(1), State::Rejected},
      {"header only", setup(true, "MIT-MAGIC-COOKIE-1", good).substr(0, 12), State::NeedMore},
      {"cookie not complete yet", setup(true, "MIT-MAGIC-COOKIE-1", good).substr(0, 40), State::NeedMore},
  };
  for (const auto& c : cases) {
    // The matching cookie is second in the list, so the check has to look past the first entry.
    X11SetupCheck check({"aaaa", kCookie});
    EXPECT_EQ(check.feed(c.bytes), c.want) << c.name;
  }
}

TEST(X11SetupCheck, SplitSetupIsCheckedOnceCompleteAndForwardedUnchanged) {
  const std::string full = setup(false, "MIT-MAGIC-COOKIE-1", cookie_bytes(kCookie)) + "first request";
  X11SetupCheck check({kCookie});
  // Feeds 47 of the 48 setup bytes one at a time; none of them may bring a verdict.
  for (std::size_t i = 0; i + 1 < 48; ++i) ASSERT_EQ(check.feed(full.substr(i, 1)), State::NeedMore) << i;
  // This piece holds the last setup byte and the start of the client's next data. Both must come
  // back from take_held(), or the display would miss the beginning of the first request.
  EXPECT_EQ(check.feed(full.substr(47)), State::Accepted);
  EXPECT_EQ(check.take_held(), full);
}

TEST(X11SetupCheck, RejectedSetupKeepsNothing) {
  X11SetupCheck check({kCookie});
  EXPECT_EQ(check.feed(setup(true, "MIT-MAGIC-COOKIE-1", std::string(16, 'x'))), State::Rejected);
  // Rejection is final: later data cannot reopen the check, and nothing is left to forward.
  EXPECT_EQ(check.feed("more"), State::Rejected);
  EXPECT_EQ(check.take_held(), "");
}

TEST(X11SetupCheck, LongNamesAreWaitedForWithinTheBound) {
  // The largest setup the header can announce still fits what is held back.
  const std::string name(65535, 'n');
  // 65535 is the most a 16-bit length can say. Each part is padded to 65536, so the setup has 12 +
  // 2 * 65536 = 131084 bytes.
  const std::string s = setup(true, name, std::string(65535, 'd'));
  EXPECT_EQ(s.size(), X11SetupCheck::kMaxSetup);
  X11SetupCheck check({kCookie});
  EXPECT_EQ(check.feed(s.substr(0, s.size() - 1)), State::NeedMore);
  EXPECT_EQ(check.feed(s.substr(s.size() - 1)), State::Rejected);
}

TEST(X11Display, LocalDisplaysNameTheirSocket) {
  // A screen number after the dot is accepted and dropped. Names with another host give no socket,
  // and the display must be all digits, so ":1/../../etc" cannot become part of a path.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {":0", "/tmp/.X11-unix/X0"},      {":12", "/tmp/.X11-unix/X12"},
      {":3.1", "/tmp/.X11-unix/X3"},    {"unix:5", "/tmp/.X11-unix/X5"},
      {"localhost:10.0", std::nullopt}, {"host:1", std::nullopt},
      {":", std::nullopt},              {":x", std::nullopt},
      {":1/../../etc", std::nullopt},   {":1.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [display, path] : cases) EXPECT_EQ(core::ssh::x11_unix_socket_path(display), path) << display;
}

}  // namespace
