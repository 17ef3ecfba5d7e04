/*
 * Carries an SFTP session over one SSH channel. open_sftp_session opens the channel, waits for the
 * answer to the subsystem request, turns refusals into readable text and hands the channel to
 * SftpSession::start. Incoming data takes its own path: the channel's notifier posts a drain to a
 * strand, which empties the queue into the session's handlers, while writes go straight to the
 * channel on the caller's thread. The first end event stops the drain and drops the handlers.
 */
#include "core/ssh/sftp/open.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "utils/runtime.hpp"

namespace core::ssh::sftp {

struct SshByteChannel::Inner : std::enable_shared_from_this<Inner> {
  explicit Inner(SshChannel c)
      : channel(std::move(c)), strand(boost::asio::make_strand(utils::runtime::executor())) {}

  SshChannel channel;
  boost::asio::strand<boost::asio::any_io_executor> strand;
  // Touched on the strand only.
  DataHandler on_data;
  EndHandler on_end;
  bool ended = false;

  // The posted task owns a reference, so Inner and its channel outlive the SshByteChannel until
  // the task has run.
  void schedule() {
    boost::asio::post(strand, [self = shared_from_this()] { self->drain(); });
  }

  void finish(const std::string& reason) {
    if (ended) return;
    ended = true;
    // The handler is moved out and both members are cleared before the call, so it runs at most
    // once and whatever the handlers captured is let go.
    auto end = std::move(on_end);
    on_data = nullptr;
    on_end = nullptr;
    if (end) end(reason);
  }

  // Hands everything queued to the session; runs on the strand, so deliveries never overlap.
  void drain() {
    while (!ended) {
      auto event = channel.try_next();
      if (!event) return;
      switch (event->kind) {
        case ChannelEvent::Kind::Data:
          // Standard error of the subsystem is not part of the SFTP stream.
          if (!event->is_stderr && on_data) {
            on_data(std::span(reinterpret_cast<const std::uint8_t*>(event->data.data()), event->data.size()));
          }
          break;
        case ChannelEvent::Kind::Eof:
          finish("end of file");
          break;
        case ChannelEvent::Kind::Close:
          finish("channel closed");
          break;
        case ChannelEvent::Kind::ConnectionClosed:
          finish(event->data.empty() ? std::string(kDisconnectedText) : event->data);
          break;
        default:
          break;
      }
    }
  }
};

SshByteChannel::SshByteChannel(SshChannel channel, std::chrono::milliseconds write_timeout)
    : inner_(std::make_shared<Inner>(std::move(channel))), write_timeout_(write_timeout) {}

SshByteChannel::~SshByteChannel() {
  // The notifier goes first, so the close does not schedule another drain.
  inner_->channel.set_notifier(nullptr);
  inner_->channel.close();
}

void SshByteChannel::start(DataHandler on_data, EndHandler on_end) {
  auto inner = inner_;
  boost::asio::post(inner->strand, [inner, on_data = std::move(on_data), on_end = std::move(on_end)]() mutable {
    inner->on_data = std::move(on_data);
    inner->on_end = std::move(on_end);
    // Inner owns the channel and the channel keeps the notifier, so a strong reference here would
    // be a cycle that never frees either.
    std::weak_ptr<Inner> weak = inner;
    inner->channel.set_notifier([weak] {
      if (auto i = weak.lock()) i->schedule();
    });
    // Whatever arrived before the notifier was set.
    inner->drain();
  });
}

utils::Result<void> SshByteChannel::write(std::span<const std::uint8_t> data) {
  return inner_->channel.write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                               Clock::now() + write_timeout_);
}

void SshByteChannel::close() { inner_->channel.close(); }

std::string channel_open_error_text(std::string_view text) {
  const auto at = text.find("error (");
  if (at == std::string_view::npos) return std::string(text);
  // Skips the seven characters of "error (", so "error (1)" leaves pos at the 1 and gives
  // AdministrativelyProhibited.
  std::size_t pos = at + 7;
  std::size_t end = pos;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == pos || end >= text.size() || text[end] != ')') return std::string(text);
  const std::string_view digits = text.substr(pos, end - pos);
  // Stays for any other number: "error (9)" becomes "Failed to open channel (Unknown)".
  const char* reason = "Unknown";
  if (digits == "1") reason = "AdministrativelyProhibited";
  if (digits == "2") reason = "ConnectFailed";
  if (digits == "3") reason = "UnknownChannelType";
  if (digits == "4") reason = "ResourceShortage";
  return std::string("Failed to open channel (") + reason + ")";
}

std::string subsystem_refused_text(std::string_view libssh_text) {
  return std::string(kSubsystemRefusedText) + " (" + std::string(libssh_text) + ")";
}

std::uint32_t sftp_channel_window(std::uint32_t profile_window) {
  // A window of 1'280'000 stays as it is, while 1'280'001 is raised to kSftpReadWindow. A profile
  // window above that is kept.
  if (profile_window <= kLargeWindowThreshold) return profile_window;
  return std::max<std::uint32_t>(profile_window, kSftpReadWindow);
}

utils::Result<std::unique_ptr<SftpSession>> open_sftp_session(SshConnection& connection, SessionOptions options) {
  ChannelOptions channel_options;
  channel_options.window = sftp_channel_window(connection.settings().window);
  auto channel = connection.open_session_channel(channel_options);
  if (!channel) return utils::fail(channel_open_error_text(channel.error().message));
  // The answer is awaited: a server that refuses the subsystem usually keeps the channel open, and
  // the start-up would only end at its time-out with nothing said about why.
  if (auto requested = channel->request_subsystem("sftp", Clock::now() + options.request_timeout); !requested) {
    if (requested.error().message == kTimedOutText) return utils::fail(std::string(kSubsystemTimeoutText));
    // A dead channel or connection was no refusal by the server, so its own error goes back
    // unchanged.
    if (channel->is_closed() || connection.is_closed()) return std::unexpected(requested.error());
    return utils::fail(subsystem_refused_text(requested.error().message));
  }
  return SftpSession::start(std::make_unique<SshByteChannel>(std::move(*channel)), options);
}

}  // namespace core::ssh::sftp
