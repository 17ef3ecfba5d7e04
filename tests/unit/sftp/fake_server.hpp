/*
 * Small builders turn an id and the reply fields into framed packets, and a callable server picks
 * among them for each packet it receives. A request takes a fixed path: INIT is answered at once,
 * otherwise the id and first string are read, the request is recorded, the override gets its
 * chance, and last the default switch runs. Tests set the public fields, run a session and then
 * read the record; the private state only remembers which directories have already been listed.
 */
#pragma once
// A scripted SFTP peer for ScriptedChannel: answers the start-up, opens, closes, reads from one
// in-memory file and directory listings, records every request, and lets a test replace the
// answer to any request.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ssh/sftp/codec.hpp"
#include "test_channels.hpp"

namespace sftp_test {

using core::ssh::sftp::MessageType;
using core::ssh::sftp::SftpCodec;

inline std::uint8_t type_of(MessageType t) { return static_cast<std::uint8_t>(t); }

inline Bytes version_reply(std::uint32_t version, const std::vector<std::pair<std::string, std::string>>& ext) {
  Bytes body;
  SftpCodec::put_u32(body, version);
  for (const auto& [name, data] : ext) {
    SftpCodec::put_string(body, name);
    SftpCodec::put_string(body, data);
  }
  return frame(type_of(MessageType::Version), body);
}

inline Bytes status_reply(std::uint32_t id, std::uint32_t code, std::string_view message = "") {
  Bytes body;
  SftpCodec::put_u32(body, id);
  SftpCodec::put_u32(body, code);
  SftpCodec::put_string(body, message);
  // A version 3 STATUS ends with a language tag after the message; it is sent empty.
  SftpCodec::put_string(body, "");
  return frame(type_of(MessageType::Status), body);
}

inline Bytes handle_reply(std::uint32_t id, std::string_view handle) {
  Bytes body;
  SftpCodec::put_u32(body, id);
  SftpCodec::put_string(body, handle);
  return frame(type_of(MessageType::Handle), body);
}

inline Bytes data_reply(std::uint32_t id, std::span<const std::uint8_t> data) {
  Bytes body;
  SftpCodec::put_u32(body, id);
  SftpCodec::put_string(body, data);
  return frame(type_of(MessageType::Data), body);
}

// The count of numbers is left open, so a test can send a reply that is too short.
inline Bytes limits_reply(std::uint32_t id, std::vector<std::uint64_t> numbers) {
  Bytes body;
  SftpCodec::put_u32(body, id);
  for (auto n : numbers) SftpCodec::put_u64(body, n);
  return frame(type_of(MessageType::ExtendedReply), body);
}

struct ListedName {
  std::string name;
  std::uint32_t mode;
};

inline Bytes name_reply(std::uint32_t id, const std::vector<ListedName>& names) {
  Bytes body;
  SftpCodec::put_u32(body, id);
  SftpCodec::put_u32(body, static_cast<std::uint32_t>(names.size()));
  for (const auto& n : names) {
    SftpCodec::put_string(body, n.name);
    // NAME entries carry a short and a long form; both are the plain name here.
    SftpCodec::put_string(body, n.name);
    core::ssh::sftp::FileAttributes a;
    a.permissions = n.mode;
    SftpCodec::put_attrs(body, a);
  }
  return frame(type_of(MessageType::Name), body);
}

struct Request {
  std::uint8_t type;
  std::string path;  // first string after the id (path or handle)
};

class FakeSftpServer {
 public:
  // Replaces the answer to a request; return nothing to fall back to the default answer.
  using Override = std::function<std::optional<std::vector<Bytes>>(const Packet&)>;

  Bytes version = version_reply(3, {});
  std::optional<std::vector<std::uint64_t>> limits;  // answered when asked
  Bytes file_content;                                // what READ returns
  std::size_t max_data = 1 << 20;                    // longest DATA reply
  std::map<std::string, std::vector<ListedName>> directories;
  Override override_reply;
  std::vector<Request> requests;

  std::vector<Bytes> operator()(const Packet& p) {
    // INIT has a version where other requests have an id, so it must be answered before the id is
    // read, and it is not recorded.
    if (p.type == type_of(MessageType::Init)) return {version};
    core::ssh::sftp::PacketReader r(p.body);
    const std::uint32_t id = *r.u32();
    std::string first;
    if (r.remaining() >= 4) {
      // Peeks through a copy, so r stays just past the id and the READ case can read the handle
      // itself.
      core::ssh::sftp::PacketReader copy = r;
      if (auto s = copy.string()) first = *s;
    }
    // Recorded before the override runs, so requests it answers or leaves unanswered are listed
    // too.
    requests.push_back({p.type, first});
    if (override_reply) {
      if (auto custom = override_reply(p)) return *custom;
    }
    switch (static_cast<MessageType>(p.type)) {
      case MessageType::Extended:
        if (limits) return {limits_reply(id, *limits)};
        return {status_reply(id, 8, "unsupported")};
      case MessageType::Open:
        return {handle_reply(id, "file:" + first)};
      case MessageType::Opendir:
        if (!directories.count(first)) return {status_reply(id, 2, "No such file")};
        // Opening starts the listing afresh: the first READDIR sends the names and the next one
        // the end.
        listed_[first] = false;
        return {handle_reply(id, "dir:" + first)};
      case MessageType::Readdir: {
        // Drops the 4 characters of "dir:", so "dir:/d" gives "/d".
        const std::string dir = first.substr(4);
        if (listed_[dir]) return {status_reply(id, 1, "End of file")};
        listed_[dir] = true;
        return {name_reply(id, directories[dir])};
      }
      case MessageType::Read: {
        (void)r.string();
        const std::uint64_t offset = *r.u64();
        const std::uint32_t length = *r.u32();
        if (offset >= file_content.size()) return {status_reply(id, 1, "End of file")};
        // The check above keeps the subtraction from wrapping. At offset 699500 of 700000 with
        // max_data 1000, n is 500.
        const std::size_t n = std::min<std::size_t>({length, max_data, file_content.size() - offset});
        return {data_reply(id, std::span(file_content).subspan(offset, n))};
      }
      default:
        // CLOSE, REMOVE and WRITE end here, and so do STAT and FSTAT, which get no attributes
        // unless a test overrides them.
        return {status_reply(id, 0, "Success")};
    }
  }

  std::vector<std::string> seen(MessageType type) const {
    std::vector<std::string> out;
    for (const auto& r : requests)
      if (r.type == type_of(type)) out.push_back(r.path);
    return out;
  }

 private:
  std::map<std::string, bool> listed_;
};

}  // namespace sftp_test
