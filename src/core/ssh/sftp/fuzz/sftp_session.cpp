// The SFTP client session against a server whose every reply comes from the input: the reply
// matcher sees right and wrong ids, replies of the wrong type, short bodies, lying lengths and a
// server that stops talking. Each request is answered by the next reply chunks of the input until
// one carries its id, so nothing waits for a reply that cannot come.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/ssh/sftp/byte_channel.hpp"
#include "core/ssh/sftp/codec.hpp"
#include "core/ssh/sftp/session.hpp"
#include "fuzz/support/fuzz_input.hpp"

namespace sftp = core::ssh::sftp;

namespace {

std::uint32_t id_at(const sftp::Bytes& body) {
  return (std::uint32_t{body[0]} << 24) | (std::uint32_t{body[1]} << 16) | (std::uint32_t{body[2]} << 8) | body[3];
}

// One reply chunk of the input: a control byte, a 16-bit length, the bytes. Control bit 0 writes
// the id of the request being answered into the chunk's first frame, so matching replies are
// common; bit 1 hands the chunk over in two reads.
class ScriptedServer final : public sftp::ByteChannel {
 public:
  explicit ScriptedServer(std::string_view script) : script_(script) {}

  void start(DataHandler on_data, EndHandler on_end) override {
    std::lock_guard lock(mutex_);
    on_data_ = std::move(on_data);
    on_end_ = std::move(on_end);
  }

  utils::Result<void> write(std::span<const std::uint8_t> data) override {
    std::lock_guard lock(mutex_);
    if (ended_) return utils::fail("ended");
    requests_.feed(data);
    for (;;) {
      auto request = requests_.next();
      fuzz::check(request.has_value(), "the client writes well-formed frames");
      if (!*request) break;
      answer(**request);
      if (ended_) break;
    }
    return {};
  }

  void close() override {
    std::lock_guard lock(mutex_);
    end_locked();
  }

 private:
  void answer(const sftp::Packet& request) {
    const bool is_init = request.type == static_cast<std::uint8_t>(sftp::MessageType::Init);
    fuzz::check(is_init || request.body.size() >= 4, "every request but the first carries an id");
    const std::uint32_t id = is_init ? 0 : id_at(request.body);
    while (!ended_) {
      if (script_.empty()) return end_locked();
      const auto control = static_cast<std::uint8_t>(script_.front());
      script_.remove_prefix(1);
      std::size_t length = 0;
      for (int i = 0; i < 2 && !script_.empty(); ++i) {
        length = (length << 8) | static_cast<std::uint8_t>(script_.front());
        script_.remove_prefix(1);
      }
      length = std::min(length, script_.size());
      sftp::Bytes chunk(script_.begin(), script_.begin() + static_cast<std::ptrdiff_t>(length));
      script_.remove_prefix(length);
      if ((control & 1) && !is_init && chunk.size() >= 9) {
        for (int i = 0; i < 4; ++i) chunk[5 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
      }
      const std::size_t first = (control & 2) ? chunk.size() / 2 : chunk.size();
      deliver(std::span(chunk).first(first));
      deliver(std::span(chunk).subspan(first));
      if (answered(id, is_init)) return;
    }
  }

  void deliver(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || ended_ || !on_data_) return;
    replies_.feed(bytes);
    on_data_(bytes);
  }

  // Whether the replies so far hold one the session takes as the answer to this request.
  bool answered(std::uint32_t id, bool is_init) {
    bool found = false;
    for (;;) {
      auto frame = replies_.next();
      if (!frame || !*frame) break;
      if (is_init || ((*frame)->body.size() >= 4 && id_at((*frame)->body) == id &&
                      (*frame)->type != static_cast<std::uint8_t>(sftp::MessageType::Version))) {
        found = true;
      }
    }
    return found;
  }

  void end_locked() {
    if (ended_) return;
    ended_ = true;
    if (on_end_) on_end_("ended");
  }

  std::recursive_mutex mutex_;
  std::string_view script_;
  sftp::FrameDecoder requests_{1 << 24};
  sftp::FrameDecoder replies_{1 << 24};
  DataHandler on_data_;
  EndHandler on_end_;
  bool ended_ = false;
};

}  // namespace

int fuzz_one(std::span<const std::byte> data) {
  sftp::SessionOptions options;
  options.request_timeout = std::chrono::seconds(2);
  auto started = sftp::SftpSession::start(std::make_unique<ScriptedServer>(fuzz::as_text(data)), options);
  if (!started) return 0;
  sftp::SftpSession& session = **started;

  if (auto entries = session.read_dir("/dir")) {
    for (const auto& entry : *entries) (void)entry.attrs.is_directory();
  }
  (void)session.stat("/file");
  (void)session.lstat("/link");
  if (auto file = session.open("/file", sftp::open_flag::kRead | sftp::open_flag::kWrite)) {
    std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(file->read_request_length(), 64 * 1024));
    for (int i = 0; i < 3; ++i) {
      auto got = file->read(0, buffer);
      if (!got) break;
      fuzz::check(*got <= buffer.size(), "a read never returns more than was asked");
    }
    (void)file->fstat();
    const std::uint8_t bytes[] = {'a', 'b', 'c'};
    (void)file->write(0, bytes);
    (void)file->close();
  }
  { auto dropped = session.open("/other", sftp::open_flag::kRead); }  // closed in the background
  (void)session.mkdir("/new");
  (void)session.rename("/a", "/b");
  (void)session.remove("/a");
  (void)session.rmdir("/new");
  fuzz::check(session.open_handles() <= 2, "no handle is counted twice");
  return 0;
}
