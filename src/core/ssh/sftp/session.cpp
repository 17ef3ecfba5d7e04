/*
 * Runs the client side of SFTP over a byte channel, matching replies to requests by id. A request
 * gets an id and a Waiter in the pending map, its frame is written, and the PendingReply handed
 * back blocks until the delivery side decodes the frame with that id and completes the Waiter.
 * Session, files and replies share one SessionState, with separate mutexes for bookkeeping,
 * writing and spare buffers. SftpSession::start must finish the version exchange before ordinary
 * requests are sent. The reader and writer at the end keep several requests in flight, within a
 * window that follows reply latency.
 */
#include "core/ssh/sftp/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace core::ssh::sftp {

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTimeout = "Timeout";
constexpr const char* kSessionClosed = "session closed";
constexpr const char* kNoReply = "recv none message";
constexpr const char* kUnexpected = "Unexpected packet";

// Bodies of long replies that a stream has used up are kept for the next ones, so a transfer
// fills a few warm buffers instead of fresh pages for every reply.
constexpr std::size_t kSpareBodyMinimum = 64 * 1024;
constexpr std::size_t kMaxSpareBodies = 4;

// Big-endian, as SFTP sends it: the bytes 00 00 01 02 give 258. The body must hold at least four
// bytes, which dispatch checks before it routes by id.
std::uint32_t read_id(const Bytes& body) {
  return (std::uint32_t{body[0]} << 24) | (std::uint32_t{body[1]} << 16) | (std::uint32_t{body[2]} << 8) |
         std::uint32_t{body[3]};
}

// A reader positioned after the request id; the dispatcher only routes bodies that hold one.
PacketReader after_id(const Packet& p) {
  // The reader looks into p.body and does not copy it, so the packet must outlive the reader and
  // any view taken from it.
  PacketReader r(p.body);
  (void)r.u32();
  return r;
}

// Success needs a STATUS packet with code OK. Any other type is "Unexpected packet", and any other
// code becomes the error text built from the status.
utils::Result<void> status_result(const Packet& p) {
  if (p.type != static_cast<std::uint8_t>(MessageType::Status)) return utils::fail(kUnexpected);
  PacketReader r = after_id(p);
  auto status = parse_status(r);
  if (!status) return std::unexpected(status.error());
  if (status->code == status_code::kOk) return {};
  return utils::fail(status_error_text(*status));
}

// The error of a reply that should have been `expected` but may be a failed STATUS.
utils::Error reply_error(const Packet& p) {
  if (p.type == static_cast<std::uint8_t>(MessageType::Status)) {
    PacketReader r = after_id(p);
    auto status = parse_status(r);
    if (!status) return status.error();
    // An OK status is no error, yet it is not the expected reply either, so it falls through to
    // "Unexpected packet".
    if (status->code != status_code::kOk) return utils::Error(status_error_text(*status));
  }
  return utils::Error(kUnexpected);
}

utils::Result<FileAttributes> attrs_result(const Packet& p) {
  if (p.type != static_cast<std::uint8_t>(MessageType::Attrs)) return std::unexpected(reply_error(p));
  PacketReader r = after_id(p);
  return r.attrs();
}

std::uint64_t stream_length(const std::optional<std::uint64_t>& limit) {
  // With no limit from the server the default length applies, and a server limit of 1 GiB is cut
  // to the 4 MiB of kMaxStreamInFlight.
  return std::min(limit.value_or(kDefaultTransferLength), kMaxStreamInFlight);
}

}  // namespace

namespace detail {

// The meeting point of one request and its reply. The reply is set once, by complete. Both the
// sender's PendingReply and the pending map hold a reference, so either may go first.
struct Waiter {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<utils::Result<Packet>> reply;
  // Set for requests nobody waits on (a background close); runs on the delivery context.
  std::function<void(const utils::Result<Packet>&)> on_reply;
};

struct SessionState : std::enable_shared_from_this<SessionState> {
  struct Entry {
    std::shared_ptr<Waiter> waiter;
    // Stays at the maximum until the frame is written, so a slow write cannot make the sweep drop
    // the request.
    Clock::time_point deadline = Clock::time_point::max();
  };

  SessionState(std::unique_ptr<ByteChannel> c, SessionOptions o) : channel(std::move(c)), options(o) {
    // The decoder is a member, so the captured this lives as long as the callback does.
    decoder.set_body_source([this](std::size_t length) { return spare_body(length); });
  }
  ~SessionState() = default;

  std::unique_ptr<ByteChannel> channel;
  SessionOptions options;

  std::mutex mutex;  // everything below up to the write lock
  std::unordered_map<std::uint32_t, Entry> pending;
  std::shared_ptr<Waiter> version_waiter;
  std::uint32_t next_id = 1;
  bool closed = false;
  std::size_t open_handles = 0;
  Clock::time_point last_sweep = Clock::now();

  std::mutex write_mutex;  // keeps frames whole on the channel

  FrameDecoder decoder;  // delivery context only

  // Separate from mutex, because buffers are taken on the delivery side and given back by the
  // threads that read.
  std::mutex spare_mutex;
  std::vector<Bytes> spare_bodies;
  // Atomic because start raises it while the delivery context may be reading it in on_data.
  std::atomic<std::size_t> max_packet{kDefaultMaxPacketLength};

  // Fixed once the start-up exchange is over.
  std::uint32_t server_version = 0;
  SessionExtensions extensions;
  SessionLimits limits;

  // Stores the first result, wakes the waiting thread and then runs the callback, if there is one.
  // A second result for the same waiter is ignored, so when a reply and end race, whichever comes
  // first stands.
  static void complete(const std::shared_ptr<Waiter>& w, utils::Result<Packet> result) {
    std::function<void(const utils::Result<Packet>&)> callback;
    {
      std::lock_guard lock(w->mutex);
      if (w->reply) return;
      if (w->on_reply) {
        callback = std::move(w->on_reply);
        w->on_reply = nullptr;
      }
      w->reply = std::move(result);
    }
    w->ready.notify_all();
    // Runs without w->mutex held, since the callback may take the session mutex, and sweep_locked
    // takes those two in the opposite order.
    if (callback) callback(*w->reply);
  }

  // A used body to fill again, when one is at hand and the frame is long enough to want it.
  Bytes spare_body(std::size_t length) {
    if (length < kSpareBodyMinimum) return {};
    std::lock_guard lock(spare_mutex);
    for (auto it = spare_bodies.begin(); it != spare_bodies.end(); ++it) {
      // A body that is too small stays in the list for a shorter frame.
      if (it->capacity() < length) continue;
      Bytes body = std::move(*it);
      spare_bodies.erase(it);
      return body;
    }
    return {};
  }

  void recycle(Bytes body) {
    // Also turns away an empty body, so the file reader may pass one before it has read anything.
    if (body.capacity() < kSpareBodyMinimum) return;
    std::lock_guard lock(spare_mutex);
    if (spare_bodies.size() < kMaxSpareBodies) spare_bodies.push_back(std::move(body));
  }

  // Sends one request built by `encode` around a fresh id.
  utils::Result<PendingReply> send(const std::function<Bytes(std::uint32_t)>& encode,
                                   std::function<void(const utils::Result<Packet>&)> on_reply = nullptr) {
    auto waiter = std::make_shared<Waiter>();
    waiter->on_reply = std::move(on_reply);
    std::uint32_t id = 0;
    std::vector<std::shared_ptr<Waiter>> expired;
    {
      std::lock_guard lock(mutex);
      if (closed) return utils::fail(kSessionClosed);
      id = next_id++;
      // Ids wrap from 4294967295 to 1, leaving out 0.
      if (next_id == 0) next_id = 1;
      // Registered before the frame is written, because the reply can arrive before write returns;
      // dispatch would drop a reply whose id is not in the map.
      pending[id] = Entry{waiter};
      sweep_locked(expired);
    }
    // Completed after mutex is released, since a callback may lock it again through
    // release_handle.
    for (auto& w : expired) complete(w, utils::fail(kTimeout));

    Bytes frame = encode(id);
    utils::Result<void> written;
    {
      // Only write_mutex is held during the write, so dispatch can still take mutex and deliver
      // replies while the channel blocks.
      std::lock_guard lock(write_mutex);
      written = channel->write(frame);
    }
    if (!written) {
      {
        std::lock_guard lock(mutex);
        // Part of the frame may already be on the channel, and nothing sent after it could be read
        // correctly, so later sends are refused.
        closed = true;
        pending.erase(id);
      }
      return utils::fail(kSessionClosed);
    }
    PendingReply reply;
    reply.state_ = shared_from_this();
    reply.waiter_ = waiter;
    reply.id_ = id;
    // The time-out counts from the end of the write, so time spent waiting for the channel is not
    // taken from the server's share.
    reply.sent_at_ = Clock::now();
    reply.deadline_ = reply.sent_at_ + options.request_timeout;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(id);
      // The entry may be gone already if the reply came during the write.
      if (it != pending.end()) it->second.deadline = reply.deadline_;
    }
    return reply;
  }

  // Background requests have nobody to time them out; sweep them now and then.
  void sweep_locked(std::vector<std::shared_ptr<Waiter>>& expired) {
    const auto now = Clock::now();
    // Runs at most once a second, and only when something is sent; there is no timer behind it.
    if (now - last_sweep < std::chrono::seconds(1)) return;
    last_sweep = now;
    for (auto it = pending.begin(); it != pending.end();) {
      bool background = false;
      {
        std::lock_guard wl(it->second.waiter->mutex);
        // A waiter that still has a callback counts as background. The others are left alone, as
        // wait times them out itself.
        background = static_cast<bool>(it->second.waiter->on_reply);
      }
      if (background && it->second.deadline < now) {
        expired.push_back(it->second.waiter);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  }

  void forget(std::uint32_t id) {
    std::lock_guard lock(mutex);
    pending.erase(id);
  }

  // Ends the session: no new requests, and every waiting one gets `error`.
  void end(const utils::Error& error, bool close_channel) {
    // Waiters are gathered under the lock and completed after it, so callbacks can lock mutex
    // themselves and no new request slips in once closed is set.
    std::vector<std::shared_ptr<Waiter>> waiting;
    {
      std::lock_guard lock(mutex);
      closed = true;
      for (auto& [id, entry] : pending) waiting.push_back(entry.waiter);
      pending.clear();
      if (version_waiter) waiting.push_back(std::move(version_waiter));
      version_waiter.reset();
    }
    // False when the channel itself reported its end, as there is nothing left to close.
    if (close_channel) channel->close();
    for (auto& w : waiting) complete(w, std::unexpected(error));
  }

  void on_data(std::span<const std::uint8_t> data) {
    // Read again for every delivery, because start may raise the limit once the server's own is
    // known.
    decoder.set_max_length(max_packet.load());
    decoder.feed(data);
    for (;;) {
      auto next = decoder.next();
      if (!next) {
        // After a framing error the start of the next frame cannot be found, so the whole session
        // ends and the channel is closed.
        end(next.error(), true);
        return;
      }
      // No complete frame is left; decoding goes on with the next delivery.
      if (!*next) return;
      dispatch(std::move(**next));
    }
  }

  void dispatch(Packet packet) {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex);
      if (version_waiter) {
        // Whatever comes first answers the version exchange, right or wrong.
        waiter = std::move(version_waiter);
        version_waiter.reset();
      } else {
        // A reply without an id, or with an id nobody waits for, is dropped.
        if (packet.type == static_cast<std::uint8_t>(MessageType::Version) || packet.body.size() < 4) return;
        auto it = pending.find(read_id(packet.body));
        if (it == pending.end()) return;
        // The entry is removed before completion, so a second reply with the same id finds nothing
        // and is dropped.
        waiter = std::move(it->second.waiter);
        pending.erase(it);
      }
    }
    complete(waiter, std::move(packet));
  }

  std::uint64_t read_length() const { return stream_length(limits.max_read_length); }
  std::uint64_t write_length() const { return stream_length(limits.max_write_length); }

  // Takes one slot of the handle limit, or fails with `text`.
  utils::Result<void> reserve_handle(const char* text) {
    std::lock_guard lock(mutex);
    // The slot is taken before the request goes out, so parallel opens cannot pass the limit
    // together: with a limit of 2 and two handles open, the third open fails without a message to
    // the server. An unset limit means no check.
    if (limits.max_open_handles && open_handles >= *limits.max_open_handles) return utils::fail(text);
    ++open_handles;
    return {};
  }

  void release_handle() {
    std::lock_guard lock(mutex);
    // The count is unsigned, so taking one from zero would wrap to a huge number and make a
    // limited session refuse later opens.
    if (open_handles > 0) --open_handles;
  }

  utils::Result<Bytes> open_handle(MessageType type, std::string_view path, std::uint32_t flags,
                                   const FileAttributes& attrs, const char* limit_text) {
    if (auto r = reserve_handle(limit_text); !r) return std::unexpected(r.error());
    // Capturing by reference works because send calls the encoder before it returns and keeps no
    // copy of it.
    auto pending_reply = send([&](std::uint32_t id) {
      return type == MessageType::Open ? SftpCodec::open(id, path, flags, attrs)
                                       : SftpCodec::path_request(type, id, path);
    });
    utils::Result<Packet> reply = pending_reply ? pending_reply->wait() : std::unexpected(pending_reply.error());
    // Each way out from here that yields no handle gives the slot back; on success the slot stays
    // with the handle.
    if (!reply) {
      release_handle();
      return std::unexpected(reply.error());
    }
    if (reply->type != static_cast<std::uint8_t>(MessageType::Handle)) {
      release_handle();
      return std::unexpected(reply_error(*reply));
    }
    PacketReader r = after_id(*reply);
    auto handle = r.bytes();
    if (!handle) {
      // The server did open something, but we cannot name it to close it.
      release_handle();
      return std::unexpected(handle.error());
    }
    // Copied, because the view points into the reply, which ends with this function.
    return Bytes(handle->begin(), handle->end());
  }

  utils::Result<void> close_handle(const Bytes& handle) {
    auto pending_reply = send([&](std::uint32_t id) { return SftpCodec::close(id, handle); });
    if (!pending_reply) {
      release_handle();
      return std::unexpected(pending_reply.error());
    }
    auto reply = pending_reply->wait();
    // The slot is freed whether the server confirmed, refused or stayed silent.
    release_handle();
    if (!reply) return std::unexpected(reply.error());
    return status_result(*reply);
  }

  void close_handle_in_background(const Bytes& handle) {
    std::weak_ptr<SessionState> weak = weak_from_this();
    auto sent = send([&](std::uint32_t id) { return SftpCodec::close(id, handle); },
                     [weak](const utils::Result<Packet>&) {
                       if (auto s = weak.lock()) s->release_handle();
                     });
    // Unsent means the session is over; the handle died with it.
    if (!sent) release_handle();
  }

  // Sends and waits in one step, so the calling thread blocks until the reply, the end of the
  // session or the request time-out.
  utils::Result<Packet> request(const std::function<Bytes(std::uint32_t)>& encode) {
    auto pending_reply = send(encode);
    if (!pending_reply) return std::unexpected(pending_reply.error());
    return pending_reply->wait();
  }
};

}  // namespace detail

// ---- PendingReply ----

PendingReply::PendingReply(PendingReply&& other) noexcept
    : state_(std::move(other.state_)),
      waiter_(std::move(other.waiter_)),
      id_(other.id_),
      sent_at_(other.sent_at_),
      deadline_(other.deadline_) {}

PendingReply& PendingReply::operator=(PendingReply&& other) noexcept {
  if (this != &other) {
    // The reply held so far is given up, so its entry leaves the map and a late answer is dropped.
    if (waiter_ && state_) state_->forget(id_);
    state_ = std::move(other.state_);
    waiter_ = std::move(other.waiter_);
    id_ = other.id_;
    sent_at_ = other.sent_at_;
    deadline_ = other.deadline_;
  }
  return *this;
}

// An unread reply is withdrawn by taking its id out of the map. After wait or a move waiter_ is
// empty and nothing is done.
PendingReply::~PendingReply() {
  if (waiter_ && state_) state_->forget(id_);
}

utils::Result<Packet> PendingReply::wait() {
  if (!waiter_) return utils::fail(kNoReply);
  // Taking the waiter makes the reply single-use: a second wait returns "recv none message".
  auto waiter = std::move(waiter_);
  waiter_.reset();
  std::unique_lock lock(waiter->mutex);
  if (!waiter->ready.wait_until(lock, deadline_, [&] { return waiter->reply.has_value(); })) {
    // forget locks the session mutex, and sweep_locked locks a waiter while holding that one, so
    // the waiter must be released first to avoid a deadlock.
    lock.unlock();
    state_->forget(id_);
    lock.lock();
    // The reply may have slipped in between the time-out and the removal.
    if (!waiter->reply) return utils::fail(kTimeout);
  }
  return std::move(*waiter->reply);
}

utils::Result<void> PendingReply::wait_ok() {
  auto reply = wait();
  if (!reply) return std::unexpected(reply.error());
  return status_result(*reply);
}

// ---- SftpFile ----

SftpFile::SftpFile(std::shared_ptr<detail::SessionState> state, Bytes handle)
    : state_(std::move(state)), handle_(std::move(handle)), open_(true) {}

SftpFile::SftpFile(SftpFile&& other) noexcept
    : state_(std::move(other.state_)), handle_(std::move(other.handle_)), open_(other.open_) {
  // The moved-from file must not close a handle it no longer owns.
  other.open_ = false;
}

SftpFile& SftpFile::operator=(SftpFile&& other) noexcept {
  if (this != &other) {
    // The handle held so far would otherwise stay open on the server.
    close_in_background();
    state_ = std::move(other.state_);
    handle_ = std::move(other.handle_);
    open_ = other.open_;
    other.open_ = false;
  }
  return *this;
}

SftpFile::~SftpFile() { close_in_background(); }

std::uint64_t SftpFile::read_request_length() const { return state_->read_length(); }
std::uint64_t SftpFile::write_request_length() const { return state_->write_length(); }

utils::Result<PendingReply> SftpFile::start_read(std::uint64_t offset, std::uint32_t length) {
  if (!open_) return utils::fail(kSessionClosed);
  // A length above the announced limit is rejected here, without a message to the server. With no
  // announced limit any length is sent.
  if (state_->limits.max_read_length && length > *state_->limits.max_read_length) {
    return utils::fail("Limit exceeded: read limit reached");
  }
  return state_->send([&](std::uint32_t id) { return SftpCodec::read(id, handle_, offset, length); });
}

utils::Result<PendingReply> SftpFile::start_write(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (!open_) return utils::fail(kSessionClosed);
  if (state_->limits.max_write_length && data.size() > *state_->limits.max_write_length) {
    return utils::fail("Limit exceeded: write limit reached");
  }
  return state_->send([&](std::uint32_t id) { return SftpCodec::write(id, handle_, offset, data); });
}

utils::Result<std::size_t> SftpFile::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  // A READ request carries a 32-bit length, so a larger buffer is asked for only in part and the
  // caller sees a short read.
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
  auto pending = start_read(offset, length);
  if (!pending) return std::unexpected(pending.error());
  auto reply = pending->wait();
  if (!reply) return std::unexpected(reply.error());
  if (reply->type == static_cast<std::uint8_t>(MessageType::Data)) {
    PacketReader r = after_id(*reply);
    auto data = r.bytes();
    if (!data) return std::unexpected(data.error());
    // More data than was asked for would overrun out in the memcpy below.
    if (data->size() > length) {
      return utils::fail(fmt::format("Bad message: {} bytes of data for a read of {}", data->size(), length));
    }
    std::memcpy(out.data(), data->data(), data->size());
    const std::size_t n = data->size();
    // The data has been copied out by now, so the body can serve a later long reply.
    state_->recycle(std::move(reply->body));
    return n;
  }
  if (reply->type == static_cast<std::uint8_t>(MessageType::Status)) {
    PacketReader r = after_id(*reply);
    auto status = parse_status(r);
    if (!status) return std::unexpected(status.error());
    // End of file comes as a STATUS and is reported as 0 bytes, not as an error.
    if (status->code == status_code::kEof) return std::size_t{0};
  }
  return std::unexpected(reply_error(*reply));
}

utils::Result<void> SftpFile::write(std::uint64_t offset, std::span<const std::uint8_t> data) {
  auto pending = start_write(offset, data);
  if (!pending) return std::unexpected(pending.error());
  return pending->wait_ok();
}

utils::Result<FileAttributes> SftpFile::fstat() {
  if (!open_) return utils::fail(kSessionClosed);
  auto reply = state_->request(
      [&](std::uint32_t id) { return SftpCodec::handle_request(MessageType::Fstat, id, handle_); });
  if (!reply) return std::unexpected(reply.error());
  return attrs_result(*reply);
}

utils::Result<void> SftpFile::close() {
  if (!open_) return {};
  // Cleared before the request, so a failed close is not tried again by the destructor, and a
  // second close succeeds without sending anything.
  open_ = false;
  return state_->close_handle(handle_);
}

void SftpFile::close_in_background() {
  if (!open_ || !state_) return;
  open_ = false;
  state_->close_handle_in_background(handle_);
}

// ---- SftpSession ----

SftpSession::SftpSession(std::shared_ptr<detail::SessionState> state) : state_(std::move(state)) {}

// Requests still waiting get "recv none message". Files keep the shared state alive, and requests
// they make later fail with "session closed".
SftpSession::~SftpSession() { state_->end(utils::Error(kNoReply), true); }

utils::Result<std::unique_ptr<SftpSession>> SftpSession::start(std::unique_ptr<ByteChannel> channel,
                                                               SessionOptions options) {
  auto state = std::make_shared<detail::SessionState>(std::move(channel), options);
  // The channel holds only weak references, so dropping the session frees it.
  std::weak_ptr<detail::SessionState> weak = state;
  state->channel->start(
      [weak](std::span<const std::uint8_t> data) {
        if (auto s = weak.lock()) s->on_data(data);
      },
      [weak](const std::string&) {
        if (auto s = weak.lock()) s->end(utils::Error(kNoReply), false);
      });

  // Ends the half-started session, closing its channel, and returns the given error to the caller;
  // the waiters themselves get "recv none message".
  auto failed = [&](utils::Error error) -> utils::Result<std::unique_ptr<SftpSession>> {
    state->end(utils::Error(kNoReply), true);
    return std::unexpected(std::move(error));
  };

  // Version exchange: the reply carries no id, so it has a slot of its own.
  auto version_waiter = std::make_shared<detail::Waiter>();
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) return failed(utils::Error(kSessionClosed));
    state->version_waiter = version_waiter;
  }
  utils::Result<void> written;
  {
    std::lock_guard lock(state->write_mutex);
    // INIT has no id and bypasses send, so the write lock is taken by hand.
    written = state->channel->write(SftpCodec::init(kProtocolVersion));
  }
  if (!written) return failed(utils::Error(kSessionClosed));
  {
    std::unique_lock lock(version_waiter->mutex);
    if (!version_waiter->ready.wait_for(lock, options.request_timeout,
                                        [&] { return version_waiter->reply.has_value(); })) {
      lock.unlock();
      return failed(utils::Error(kTimeout));
    }
  }
  // Read without the lock: complete sets the reply only once, and the wait above has seen it.
  auto& version_reply = *version_waiter->reply;
  if (!version_reply) return failed(version_reply.error());
  if (version_reply->type != static_cast<std::uint8_t>(MessageType::Version)) {
    return failed(utils::Error(kUnexpected));
  }
  auto version = parse_version(version_reply->body);
  if (!version) return failed(version.error());

  state->server_version = version->version;
  bool offers_limits = false;
  for (const auto& ext : version->extensions) {
    if (ext.name == "hardlink@openssh.com" && ext.data == "1") state->extensions.hardlink = true;
    if (ext.name == "fsync@openssh.com" && ext.data == "1") state->extensions.fsync = true;
    if (ext.name == "statvfs@openssh.com" && ext.data == "2") state->extensions.statvfs = true;
    if (ext.name == "limits@openssh.com" && ext.data == "1") offers_limits = true;
  }

  if (offers_limits) {
    // This is an ordinary request with an id; the version slot is empty by now, so dispatch looks
    // it up in the pending map.
    auto reply = state->request([](std::uint32_t id) { return SftpCodec::extended(id, "limits@openssh.com"); });
    if (!reply) return failed(reply.error());
    if (reply->type == static_cast<std::uint8_t>(MessageType::ExtendedReply)) {
      PacketReader r = after_id(*reply);
      auto limits = parse_limits(r);
      if (!limits) return failed(limits.error());
      // 0 leaves the field unset, so the default length applies to reads and writes, and the
      // number of handles is not limited.
      if (limits->max_read_length != 0) state->limits.max_read_length = limits->max_read_length;
      if (limits->max_write_length != 0) state->limits.max_write_length = limits->max_write_length;
      if (limits->max_open_handles != 0) state->limits.max_open_handles = limits->max_open_handles;
      // Replies may be as long as the server says, but a stream never asks for more than 4 MiB.
      const std::uint64_t announced = std::min<std::uint64_t>(limits->max_packet_length, kMaxStreamInFlight + 1024);
      // The default is the floor: a server announcing 0 leaves it unchanged, and one announcing 1
      // GiB gets kMaxStreamInFlight + 1024, if that is above the default.
      state->max_packet = std::max<std::size_t>(kDefaultMaxPacketLength, announced);
    } else {
      return failed(reply_error(*reply));
    }
  }
  return std::unique_ptr<SftpSession>(new SftpSession(std::move(state)));
}

std::uint32_t SftpSession::server_version() const { return state_->server_version; }
// No lock is taken, as these values do not change after start. The reference points into the
// shared state, so it must not be kept beyond the session.
const SessionExtensions& SftpSession::extensions() const { return state_->extensions; }
const SessionLimits& SftpSession::limits() const { return state_->limits; }
std::uint64_t SftpSession::read_request_length() const { return state_->read_length(); }
std::uint64_t SftpSession::write_request_length() const { return state_->write_length(); }

std::size_t SftpSession::open_handles() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_handles;
}

utils::Result<SftpFile> SftpSession::open(std::string_view path, std::uint32_t flags, const FileAttributes& attrs) {
  auto handle = state_->open_handle(MessageType::Open, path, flags, attrs, "Limit exceeded: handle limit reached");
  if (!handle) return std::unexpected(handle.error());
  return SftpFile(state_, std::move(*handle));
}

std::string listing_too_long_text(std::string_view path, const SessionOptions& options) {
  return fmt::format("the listing of {} is too long: more than {} entries or {} bytes", path,
                     options.max_listing_entries, options.max_listing_bytes);
}

utils::Result<std::vector<DirEntry>> SftpSession::read_dir(std::string_view path) {
  auto handle = state_->open_handle(MessageType::Opendir, path, 0, {}, "Limit exceeded: Handle limit reached");
  if (!handle) return std::unexpected(handle.error());
  std::vector<DirEntry> entries;
  std::size_t counted = 0;
  std::uint64_t bytes = 0;
  for (;;) {
    auto reply = state_->request(
        [&](std::uint32_t id) { return SftpCodec::handle_request(MessageType::Readdir, id, *handle); });
    if (!reply) {
      state_->close_handle_in_background(*handle);
      return std::unexpected(reply.error());
    }
    if (reply->type == static_cast<std::uint8_t>(MessageType::Name)) {
      PacketReader r = after_id(*reply);
      auto batch = parse_name(r);
      if (!batch) {
        state_->close_handle_in_background(*handle);
        return std::unexpected(batch.error());
      }
      // An empty batch counts as one entry, so a server that keeps sending empty replies still
      // reaches the limit: with a limit of 1000 the loop ends at the 1001st.
      counted += std::max<std::size_t>(batch->size(), 1);
      for (const auto& entry : *batch) bytes += entry.name.size() + entry.long_name.size();
      const auto& options = state_->options;
      // Checked before the batch is added, so entries never grows past the limits. A listing of
      // exactly the limit passes.
      if (counted > options.max_listing_entries || bytes > options.max_listing_bytes) {
        state_->close_handle_in_background(*handle);
        return utils::fail(listing_too_long_text(path, options));
      }
      std::move(batch->begin(), batch->end(), std::back_inserter(entries));
      continue;
    }
    if (reply->type == static_cast<std::uint8_t>(MessageType::Status)) {
      PacketReader r = after_id(*reply);
      auto status = parse_status(r);
      // This is the only normal end of a listing; a broken STATUS or another code falls through to
      // the error below.
      if (status && status->code == status_code::kEof) break;
    }
    state_->close_handle_in_background(*handle);
    return std::unexpected(reply_error(*reply));
  }
  // An error from the close is returned in place of the entries.
  if (auto closed = state_->close_handle(*handle); !closed) return std::unexpected(closed.error());
  return entries;
}

utils::Result<FileAttributes> SftpSession::stat(std::string_view path) {
  auto reply = state_->request([&](std::uint32_t id) { return SftpCodec::path_request(MessageType::Stat, id, path); });
  if (!reply) return std::unexpected(reply.error());
  return attrs_result(*reply);
}

utils::Result<FileAttributes> SftpSession::lstat(std::string_view path) {
  // LSTAT describes a symbolic link itself, where STAT follows it.
  auto reply = state_->request([&](std::uint32_t id) { return SftpCodec::path_request(MessageType::Lstat, id, path); });
  if (!reply) return std::unexpected(reply.error());
  return attrs_result(*reply);
}

utils::Result<void> SftpSession::remove(std::string_view path) {
  auto reply = state_->request([&](std::uint32_t id) { return SftpCodec::path_request(MessageType::Remove, id, path); });
  if (!reply) return std::unexpected(reply.error());
  return status_result(*reply);
}

utils::Result<void> SftpSession::rmdir(std::string_view path) {
  auto reply = state_->request([&](std::uint32_t id) { return SftpCodec::path_request(MessageType::Rmdir, id, path); });
  if (!reply) return std::unexpected(reply.error());
  return status_result(*reply);
}

utils::Result<void> SftpSession::mkdir(std::string_view path, const FileAttributes& attrs) {
  auto reply = state_->request([&](std::uint32_t id) { return SftpCodec::mkdir(id, path, attrs); });
  if (!reply) return std::unexpected(reply.error());
  return status_result(*reply);
}

utils::Result<void> SftpSession::rename(std::string_view from, std::string_view to) {
  auto reply = state_->request([&](std::uint32_t id) { return SftpCodec::rename(id, from, to); });
  if (!reply) return std::unexpected(reply.error());
  return status_result(*reply);
}

// ---- streams ----

InFlightWindow::InFlightWindow(std::uint64_t request_length, std::chrono::milliseconds request_timeout,
                               std::uint64_t max_bytes)
    : request_length_(std::max<std::uint64_t>(request_length, 1)),
      max_bytes_(std::max(max_bytes, request_length_)),
      limit_(request_length_),
      fast_(request_timeout / 10),
      slow_(request_timeout / 4) {}

// The limit grows by one request per fast reply and halves on a slow one; anything between leaves
// it alone. With a time-out of 2 s, fast is under 200 ms and slow is over 500 ms. A slow reply
// takes a limit of 1 MiB to 512 KiB, but never below one request.
void InFlightWindow::on_reply(Clock::duration latency) {
  if (latency < fast_) {
    limit_ = std::min(limit_ + request_length_, max_bytes_);
  } else if (latency > slow_) {
    limit_ = std::max(limit_ / 2, request_length_);
  }
}

// The file is held by reference and must outlive the reader. Nothing is requested until the first
// read.
SftpFileReader::SftpFileReader(SftpFile& file, std::uint64_t offset)
    : file_(file),
      next_offset_(offset),
      delivered_(offset),
      window_(file.read_request_length(), file.state_->options.request_timeout) {}

SftpFileReader::~SftpFileReader() {
  // state_ is null when the file has been moved from in the meantime.
  if (file_.state_) file_.state_->recycle(std::move(current_));
}

utils::Result<void> SftpFileReader::send(std::uint64_t offset, std::uint32_t length, bool front) {
  auto pending = file_.start_read(offset, length);
  if (!pending) return std::unexpected(pending.error());
  Request request{offset, length, std::move(*pending)};
  // Replies are used in the order of this queue, so the rest of a short read must go ahead of the
  // requests for later offsets.
  if (front) {
    requests_.push_front(std::move(request));
  } else {
    requests_.push_back(std::move(request));
  }
  in_flight_ += length;
  return {};
}

utils::Result<void> SftpFileReader::fill() {
  const auto length = static_cast<std::uint32_t>(file_.read_request_length());
  // With an empty queue one request goes out whatever the window says. With 256 KiB requests and a
  // limit of 1 MiB, four are kept in flight. Nothing more is sent once the end of the file is
  // known.
  while (!eof_ && (requests_.empty() || in_flight_ + length <= window_.limit())) {
    if (auto sent = send(next_offset_, length, false); !sent) return sent;
    next_offset_ += length;
  }
  return {};
}

// Copies one block, so it may return less than out can hold. 0 means end of file, or that out was
// empty.
utils::Result<std::size_t> SftpFileReader::read(std::span<std::uint8_t> out) {
  auto block = next_block(out.size());
  if (!block) return std::unexpected(block.error());
  if (!block->empty()) std::memcpy(out.data(), block->data(), block->size());
  return block->size();
}

// Serves from the current reply while it has bytes, then collects the oldest request and loops.
// The block points into current_ and is valid only until the next call, which may recycle that
// buffer. An empty block means end of file, or that max was 0.
utils::Result<std::span<const std::uint8_t>> SftpFileReader::next_block(std::size_t max) {
  for (;;) {
    // Errors stick: after the first one each later call returns it.
    if (failed_) return std::unexpected(*failed_);
    if (current_pos_ < current_end_) {
      const std::size_t n = std::min(max, current_end_ - current_pos_);
      std::span<const std::uint8_t> block(current_.data() + current_pos_, n);
      current_pos_ += n;
      delivered_ += n;
      return block;
    }
    if (max == 0) return std::span<const std::uint8_t>{};
    if (auto filled = fill(); !filled) {
      failed_ = filled.error();
      continue;
    }
    // Before the end of file fill leaves at least one request in the queue, so an empty queue
    // means the end was reached.
    if (requests_.empty()) return std::span<const std::uint8_t>{};

    Request head = std::move(requests_.front());
    requests_.pop_front();
    // Taken off before the outcome is known, so the count matches the queue on each path below.
    in_flight_ -= head.length;
    const auto sent_at = head.reply.sent_at();
    auto reply = head.reply.wait();
    if (!reply) {
      failed_ = reply.error();
      continue;
    }
    // Measured until the reply is collected, so time the caller spent between reads counts as
    // well.
    window_.on_reply(Clock::now() - sent_at);

    if (reply->type == static_cast<std::uint8_t>(MessageType::Data)) {
      PacketReader r = after_id(*reply);
      auto data = r.bytes();
      if (!data) {
        failed_ = data.error();
        continue;
      }
      if (data->size() > head.length) {
        failed_ = utils::Error(fmt::format("Bad message: {} bytes of data for a read of {}", data->size(), head.length));
        continue;
      }
      // Zero bytes are taken as the end; asking again for the rest would repeat the same request
      // for ever.
      if (data->empty()) {
        eof_ = true;
        // Dropping the requests withdraws their ids, so their replies are ignored when they
        // arrive.
        requests_.clear();
        in_flight_ = 0;
        continue;
      }
      // Kept as an index into the body, which is moved into current_ next.
      const std::size_t begin = static_cast<std::size_t>(data->data() - reply->body.data());
      const std::size_t n = data->size();
      file_.state_->recycle(std::move(current_));
      current_ = std::move(reply->body);
      current_pos_ = begin;
      current_end_ = begin + n;
      // A short reply is no end of file: ask again for the rest before anything later is used.
      if (n < head.length) {
        // A read of 32768 bytes at offset 0 answered with 10000 asks for 22768 bytes at offset
        // 10000, in front of the queue.
        if (auto resent = send(head.offset + n, static_cast<std::uint32_t>(head.length - n), true); !resent) {
          failed_ = resent.error();
        }
      }
      continue;
    }
    if (reply->type == static_cast<std::uint8_t>(MessageType::Status)) {
      PacketReader r = after_id(*reply);
      auto status = parse_status(r);
      if (status && status->code == status_code::kEof) {
        // Everything asked for after this offset lies past the end as well.
        eof_ = true;
        requests_.clear();
        in_flight_ = 0;
        continue;
      }
    }
    failed_ = reply_error(*reply);
  }
}

SftpFileWriter::SftpFileWriter(SftpFile& file, std::uint64_t offset)
    : file_(file), next_offset_(offset), window_(file.write_request_length(), file.state_->options.request_timeout) {}

// Waits for the oldest write; the queue must not be empty. On failure the error is kept for later
// calls and the replies to the remaining requests are given up.
utils::Result<void> SftpFileWriter::collect_one() {
  Request head = std::move(requests_.front());
  requests_.pop_front();
  in_flight_ -= head.length;
  const auto sent_at = head.reply.sent_at();
  auto done = head.reply.wait_ok();
  if (!done) {
    failed_ = done.error();
    requests_.clear();
    in_flight_ = 0;
    return done;
  }
  window_.on_reply(Clock::now() - sent_at);
  return {};
}

// Cuts data into slices and sends them without waiting for their own answers. Success therefore
// means sent, not stored, and an error may belong to a slice from an earlier call.
utils::Result<void> SftpFileWriter::write(std::span<const std::uint8_t> data) {
  const std::uint64_t length = file_.write_request_length();
  while (!data.empty()) {
    if (failed_) return std::unexpected(*failed_);
    // Makes room by collecting the oldest replies. It stops at an empty queue, so one slice can
    // always be sent.
    while (!requests_.empty() && in_flight_ + std::min<std::uint64_t>(length, data.size()) > window_.limit()) {
      if (auto r = collect_one(); !r) return r;
    }
    const std::size_t slice = static_cast<std::size_t>(std::min<std::uint64_t>(length, data.size()));
    // The frame is built and written before start_write returns, so the caller may reuse data
    // after this call.
    auto pending = file_.start_write(next_offset_, data.first(slice));
    if (!pending) {
      failed_ = pending.error();
      return std::unexpected(*failed_);
    }
    requests_.push_back({slice, std::move(*pending)});
    in_flight_ += slice;
    next_offset_ += slice;
    data = data.subspan(slice);
  }
  return {};
}

// Must be called after the last write, since the outcome of the requests still in flight becomes
// known only here.
utils::Result<void> SftpFileWriter::finish() {
  while (!requests_.empty()) {
    if (auto r = collect_one(); !r) return r;
  }
  // Reports a failure met earlier, such as a slice that could not be sent while older ones were
  // still waiting.
  if (failed_) return std::unexpected(*failed_);
  return {};
}

}  // namespace core::ssh::sftp
