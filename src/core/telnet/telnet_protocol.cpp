/*
 * Splits a Telnet byte stream into text for the terminal and replies for the server, and builds
 * escaped text and window-size frames. The parser keeps its place in member state, so a command
 * cut between two reads goes on in the next `feed_into`. Completed commands go to `negotiate` or
 * `end_subnegotiation`, which only append to the reply string; sending it is left to the caller.
 */
#include "core/telnet/telnet_protocol.hpp"

#include <fmt/format.h>

#include "utils/log.hpp"

namespace core::telnet {
namespace {

constexpr std::string_view kLogTarget = "Norvik::core::telnet";

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kSend = 1;
constexpr std::uint8_t kIs = 0;
constexpr std::uint8_t kTerminalTypeOption = static_cast<std::uint8_t>(TelnetOption::TerminalType);
constexpr std::uint8_t kNawsOption = static_cast<std::uint8_t>(TelnetOption::NegoWindowSize);

void put(std::string& out, std::uint8_t byte) { out.push_back(static_cast<char>(byte)); }

void put3(std::string& out, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  put(out, a);
  put(out, b);
  put(out, c);
}

// A size byte of a window-size report: 255 is doubled inside a subnegotiation.
void put_size_byte(std::string& out, std::uint8_t byte) {
  put(out, byte);
  if (byte == kIac) put(out, byte);
}

}  // namespace

std::string_view command_name(std::uint8_t code) {
  switch (code) {
    case 240: return "SuboptionEnd";
    case 249: return "GA";
    case 250: return "Suboption";
    case 251: return "Will";
    case 252: return "Wont";
    case 253: return "Do";
    case 254: return "Dont";
    case 1: return "SuboptionSend";
    default: return "IAC";
  }
}

std::string option_name(std::uint8_t code) {
  switch (code) {
    case 1: return "Echo";
    case 3: return "SuppressGoAhead";
    case 5: return "Status";
    case 24: return "TerminalType";
    case 31: return "NegoWindowSize";
    case 32: return "NegoTerminalSpeed";
    case 33: return "RemoteFlowControl";
    case 35: return "XDisplayLocation";
    case 37: return "AuthOptions";
    case 39: return "NewEnviron";
    default: return std::to_string(code);
  }
}

// `negotiate` asks this only for WILL: these options get DONT, and any other, unknown ones
// included, gets DO. Requests by DO are decided separately, so 24 and 31 are refused when the
// server offers them yet agreed to when it asks for them.
bool is_refused_option(std::uint8_t code) {
  switch (code) {
    case 5:
    case 24:
    case 31:
    case 32:
    case 33:
    case 35:
    case 37:
    case 39: return true;
    default: return false;
  }
}

TelnetParseResult TelnetParser::feed(std::string_view bytes) {
  TelnetParseResult out;
  feed_into(bytes, out);
  return out;
}

// Appends to `out` without clearing it, so one result can collect the output of several reads.
void TelnetParser::feed_into(std::string_view bytes, TelnetParseResult& out) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    switch (state_) {
      case State::text: {
        // Copy the run up to the next IAC in one go: most reads hold no command at all.
        const auto* run = p;
        while (p < end && *p != kIac) ++p;
        out.terminal_bytes.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p < end) {
          state_ = State::iac;
          ++p;
        }
        break;
      }
      case State::iac: {
        const std::uint8_t c = *p++;
        // 255 255 stands for a single text byte of 255, which undoes `escape_iac`.
        if (c == kIac) {
          put(out.terminal_bytes, kIac);
          state_ = State::text;
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          state_ = State::option;
        } else if (c == kSb) {
          state_ = State::sub_option;
        } else {
          state_ = State::text;  // SE, GA, NOP, DM, BRK, IP, AO, AYT, EC, EL or no command
        }
        break;
      }
      case State::option: {
        const std::uint8_t option = *p++;
        // Answered as soon as the option byte is in, so replies keep the order of the requests.
        negotiate(verb_, option, out.replies);
        state_ = State::text;
        break;
      }
      case State::sub_option: {
        sub_option_ = *p++;
        subnegotiation_.clear();
        state_ = State::sub_payload;
        break;
      }
      case State::sub_payload: {
        const std::uint8_t c = *p++;
        if (c == kIac)
          state_ = State::sub_payload_iac;
        else
          keep_payload(c);
        break;
      }
      case State::sub_payload_iac: {
        const std::uint8_t c = *p++;
        // With 1 255 255 240 the first 255 is kept as payload, the second stays pending and closes
        // the sequence with 240, leaving the payload 1 255.
        if (c == kSe) {
          end_subnegotiation(out.replies);
          state_ = State::text;
        } else {
          // The payload is taken as it stands: this 255 is payload, and a further 255 may still
          // start the closing pair.
          keep_payload(kIac);
          if (c != kIac) {
            keep_payload(c);
            state_ = State::sub_payload;
          }
        }
        break;
      }
    }
  }
}

// Bytes past the limit are dropped while parsing goes on, so the closing pair is still found and
// what is kept is the beginning of the payload.
void TelnetParser::keep_payload(std::uint8_t byte) {
  if (subnegotiation_.size() < kMaxSubnegotiation) put(subnegotiation_, byte);
}

void TelnetParser::negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies) const {
  // The level is asked first because both names would otherwise be built even when nothing is
  // logged.
  if (utils::log::enabled(kLogTarget, utils::log::Level::Debug))
    utils::log::debug(kLogTarget, "处理 Telnet 命令: {} 选项: {}", command_name(verb), option_name(option));
  switch (verb) {
    case kWill: put3(replies, kIac, is_refused_option(option) ? kDont : kDo, option); break;
    case kWont: put3(replies, kIac, kDont, option); break;
    case kDo:
      // The size follows the agreement at once. For 80 by 24 the reply is 255 251 31, then 255 250
      // 31 0 80 0 24 255 240.
      if (option == kNawsOption) {
        put3(replies, kIac, kWill, option);
        replies += build_naws_frame(cols_, rows_);
      } else if (option == kTerminalTypeOption) {
        put3(replies, kIac, kWill, option);
      } else {
        put3(replies, kIac, kWont, option);
      }
      break;
    default: break;  // DONT: nothing to answer
  }
}

void TelnetParser::end_subnegotiation(std::string& replies) {
  // Only a terminal-type request that starts with SEND is answered; other subnegotiations end
  // without a reply. The test for an empty payload must come before the look at byte 0.
  if (sub_option_ == kTerminalTypeOption && !subnegotiation_.empty() &&
      static_cast<std::uint8_t>(subnegotiation_[0]) == kSend) {
    put3(replies, kIac, kSb, kTerminalTypeOption);
    put(replies, kIs);
    replies += kTerminalType;
    put(replies, kIac);
    put(replies, kSe);
  }
  subnegotiation_.clear();
}

// Doubles each 255, so the bytes 65 255 become 65 255 255. The reserved size is only a lower
// bound; the string grows if there is something to double.
std::string escape_iac(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    out.push_back(c);
    if (static_cast<std::uint8_t>(c) == kIac) out.push_back(c);
  }
  return out;
}

// Sizes go high byte first. A width of 255 is sent as 0 255 255, so the frame has 9 bytes plus one
// for each size byte of 255, 13 at most.
std::string build_naws_frame(std::uint16_t cols, std::uint16_t rows) {
  std::string out;
  put3(out, kIac, kSb, kNawsOption);
  put_size_byte(out, static_cast<std::uint8_t>(cols >> 8));
  put_size_byte(out, static_cast<std::uint8_t>(cols & 0xFF));
  put_size_byte(out, static_cast<std::uint8_t>(rows >> 8));
  put_size_byte(out, static_cast<std::uint8_t>(rows & 0xFF));
  put(out, kIac);
  put(out, kSe);
  return out;
}

}  // namespace core::telnet
