#pragma once
// The Telnet protocol of the Telnet terminal, as a pure state machine over bytes: each read from
// the server goes in, the terminal text and the protocol replies for it come out. No socket, no
// clock, no negotiation history: the same request always gets the same answer, and the client
// never starts a negotiation of its own.
//
//   core::telnet::TelnetParser parser(cols, rows);
//   auto [text, replies] = parser.feed(read_bytes);   // write `replies` first, then show `text`
//   write(core::telnet::escape_iac(input));             // outgoing keystrokes
//   write(core::telnet::build_naws_frame(cols, rows));  // on every resize
//
// A sequence cut by the end of a read (a lone 255, 255 + verb, a subnegotiation without its
// closing 255 240) is kept and finished by the next read, so how the server's bytes happen to be
// split never changes what comes out. A subnegotiation keeps at most kMaxSubnegotiation bytes of
// payload; the rest is discarded while the parser still waits for its end, so a server cannot
// grow our memory by never ending one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core::telnet {

// Command bytes (each follows IAC), with the names this program uses for them.
enum class TelnetCommand : std::uint8_t {
  SuboptionEnd = 240,
  GA = 249,
  Suboption = 250,
  Will = 251,
  Wont = 252,
  Do = 253,
  Dont = 254,
  IAC = 255,
  SuboptionSend = 1,  // the SEND subcommand of a terminal-type subnegotiation
};

enum class TelnetOption : std::uint8_t {
  Echo = 1,
  SuppressGoAhead = 3,
  Status = 5,
  TerminalType = 24,
  NegoWindowSize = 31,
  NegoTerminalSpeed = 32,
  RemoteFlowControl = 33,
  XDisplayLocation = 35,
  AuthOptions = 37,
  NewEnviron = 39,
};

inline constexpr std::string_view kTerminalType = "XTERM-256COLOR";
inline constexpr std::size_t kMaxSubnegotiation = 4096;

// Name of a command byte for log lines; a byte outside the command table is named "IAC".
std::string_view command_name(std::uint8_t code);
// Name of an option byte; an option outside the table is named by its number.
std::string option_name(std::uint8_t code);
// Options the server may not enable on its side (answered with DONT).
bool is_refused_option(std::uint8_t code);

struct TelnetParseResult {
  std::string terminal_bytes;  // in received order
  std::string replies;         // in the order of the requests that caused them
};

class TelnetParser {
 public:
  TelnetParser(std::uint16_t cols, std::uint16_t rows) : cols_(cols), rows_(rows) {}

  // The size reported after DO NAWS.
  void set_size(std::uint16_t cols, std::uint16_t rows) {
    cols_ = cols;
    rows_ = rows;
  }
  std::uint16_t cols() const { return cols_; }
  std::uint16_t rows() const { return rows_; }

  // Everything complete in `bytes` (together with what an earlier read left open). Returns at
  // once; an unfinished sequence at the end waits for the next call.
  TelnetParseResult feed(std::string_view bytes);
  void feed_into(std::string_view bytes, TelnetParseResult& out);

  // Bytes held for an unfinished sequence (at most kMaxSubnegotiation plus a few).
  std::size_t held_bytes() const { return subnegotiation_.size() + (state_ == State::text ? 0 : 1); }

 private:
  enum class State : std::uint8_t {
    text,
    iac,            // after 255
    option,         // after 255 and a verb; verb_ holds it
    sub_option,     // after 255 250
    sub_payload,    // inside a subnegotiation
    sub_payload_iac,  // a 255 inside the payload: 240 ends it
  };

  void negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies) const;
  void end_subnegotiation(std::string& replies);
  void keep_payload(std::uint8_t byte);

  std::uint16_t cols_;
  std::uint16_t rows_;
  State state_ = State::text;
  std::uint8_t verb_ = 0;
  std::uint8_t sub_option_ = 0;
  std::string subnegotiation_;  // payload kept so far, bounded
};

// Every 255 of terminal input doubled; everything else unchanged.
std::string escape_iac(std::string_view bytes);

// IAC SB NAWS, cols and rows as two bytes each (high first, a 255 doubled), IAC SE.
std::string build_naws_frame(std::uint16_t cols, std::uint16_t rows);

}  // namespace core::telnet
