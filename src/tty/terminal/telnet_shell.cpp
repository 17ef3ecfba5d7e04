#include "tty/terminal/telnet_shell.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <unistd.h>

#include <array>
#include <deque>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/proxy/open_proxy_stream.hpp"
#include "core/ssh/connect.hpp"
#include "core/telnet/telnet_protocol.hpp"
#include "utils/log.hpp"
#include "utils/utf8_stream.hpp"

namespace tty {
namespace {

namespace asio = boost::asio;
using utils::log::Level;

constexpr std::size_t kReadChunk = 4096;

std::uint16_t low16(std::int32_t value) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)); }

utils::Result<core::proxy::ProxyRoute> plain_route(const module::RequestProxyType& proxy) {
  return std::visit(
      [](const auto& p) -> utils::Result<core::proxy::ProxyRoute> {
        using P = std::decay_t<decltype(p)>;
        auto credentials = [](const std::optional<module::ProxyAuth>& auth) -> std::optional<core::proxy::ProxyCredentials> {
          if (!auth) return std::nullopt;
          return core::proxy::ProxyCredentials{auth->username, auth->password};
        };
        if constexpr (std::is_same_v<P, module::ProxyNone>) {
          return core::proxy::RouteNone{};
        } else if constexpr (std::is_same_v<P, module::ProxySocks5>) {
          return core::proxy::RouteSocks5{p.host, p.port, credentials(p.auth)};
        } else if constexpr (std::is_same_v<P, module::ProxyHttp>) {
          return core::proxy::RouteHttp{p.host, p.port, credentials(p.auth)};
        } else {
          return utils::fail("jump host");  // handled by the caller
        }
      },
      proxy.as_variant());
}

// One connected stream served until it ends: reads, inbox messages and writes, one at a time on
// this thread. Writes are queued so that reading goes on while the server is slow to take input
// (it may be waiting for us to read its echo); further input messages wait until the queued input
// is written, so a Close never overtakes the keystrokes before it.
class TelnetSession {
 public:
  TelnetSession(const TelnetRemoteShell& shell, core::proxy::Stream stream, std::shared_ptr<ShellInbox> inbox,
                const module::TtySize& size)
      : shell_(shell),
        stream_hold_(std::move(stream.hold)),
        leftover_(std::move(stream.leftover)),
        socket_(io_, stream.fd.release()),
        wake_(io_, ::dup(inbox->wake_fd())),
        credit_ready_(io_, ::dup(shell.credit().ready_fd())),
        inbox_(std::move(inbox)),
        parser_(low16(size.cols), low16(size.rows)) {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  // Serves until the server closes, a read or data write fails, or Close arrives.
  void serve() {
    if (!leftover_.empty()) {
      std::string first = std::move(leftover_);
      handle_read(first);
    }
    if (!done_) {
      read_on();
      wait_inbox();
      io_.run();
    }
    if (std::string tail = decoder_.finish(); !tail.empty()) shell_.emit_rx(0, std::move(tail));
  }

 private:
  enum class WriteKind { data, reply, window_size };
  struct Pending {
    std::string bytes;
    std::size_t offset = 0;
    WriteKind kind;
  };

  void leave() {
    done_ = true;
    io_.stop();
  }

  void start_read() {
    socket_.async_read_some(asio::buffer(buffer_), [this](const boost::system::error_code& ec, std::size_t n) {
      if (done_) return;
      if (ec) {
        if (ec != asio::error::eof) utils::log::error(kTelnetShellTarget, "读取数据时出错: {}", ec.message());
        return leave();
      }
      if (n == 0) return leave();
      handle_read(std::string_view(buffer_.data(), n));
      read_on();
    });
  }

  // The socket is read only while the tab has credit left; otherwise the server's data waits in
  // the network until the tab has consumed some (input and Close are served meanwhile).
  void read_on() {
    if (done_) return;
    if (shell_.credit().open()) return start_read();
    credit_ready_.async_wait(asio::posix::descriptor_base::wait_read, [this](const boost::system::error_code& ec) {
      if (done_ || ec) return;
      read_on();
    });
  }

  void handle_read(std::string_view bytes) {
    utils::log::debug(kTelnetShellTarget, "接收到 {} 字节数据", bytes.size());
    result_.terminal_bytes.clear();
    result_.replies.clear();
    parser_.feed_into(bytes, result_);
    if (!result_.replies.empty()) {
      if (utils::log::enabled(kTelnetShellTarget, Level::Debug)) {
        std::vector<unsigned> numbers(result_.replies.begin(), result_.replies.end());
        for (auto& v : numbers) v &= 0xFF;
        utils::log::debug(kTelnetShellTarget, "需要发送响应数据: [{}]", fmt::join(numbers, ", "));
      }
      // The answers go out before the text they came with is shown.
      queue_write(std::move(result_.replies), WriteKind::reply);
      result_.replies = {};
    }
    if (!result_.terminal_bytes.empty()) {
      std::string text;
      decoder_.decode_into(result_.terminal_bytes, text);
      if (!text.empty()) shell_.emit_rx(0, std::move(text));
    }
  }

  void wait_inbox() {
    if (done_ || waiting_inbox_) return;
    waiting_inbox_ = true;
    wake_.async_wait(asio::posix::descriptor_base::wait_read, [this](const boost::system::error_code& ec) {
      waiting_inbox_ = false;
      if (done_ || ec) return;
      for (auto& msg : inbox_->take_all()) held_.push_back(std::move(msg));
      handle_messages();
    });
  }

  // Handles queued messages in order; pauses while input is still being written.
  void handle_messages() {
    while (!done_ && !held_.empty() && !data_pending()) {
      ShellMsg msg = std::move(held_.front());
      held_.pop_front();
      if (auto* data = std::get_if<shell_msg::Data>(&msg)) {
        utils::log::debug(kTelnetShellTarget, "发送 {} 字节数据", data->bytes.size());
        queue_write(telnet_outgoing_bytes(data->bytes), WriteKind::data);
      } else if (auto* size = std::get_if<shell_msg::Resize>(&msg)) {
        utils::log::debug(kTelnetShellTarget, "调整终端大小: {}x{}", size->cols, size->rows);
        parser_.set_size(size->cols, size->rows);
        queue_write(core::telnet::build_naws_frame(size->cols, size->rows), WriteKind::window_size);
      } else {
        utils::log::info(kTelnetShellTarget, "收到关闭命令");
        return leave();
      }
    }
    if (!done_ && held_.empty()) wait_inbox();
  }

  bool data_pending() const {
    for (const auto& p : writes_)
      if (p.kind == WriteKind::data) return true;
    return false;
  }

  void queue_write(std::string bytes, WriteKind kind) {
    if (bytes.empty()) return;
    writes_.push_back(Pending{std::move(bytes), 0, kind});
    if (!writing_) write_next();
  }

  // Writes what the socket takes at once; the rest goes out asynchronously.
  void write_next() {
    while (!done_ && !writes_.empty()) {
      Pending& front = writes_.front();
      boost::system::error_code ec;
      const std::size_t n = socket_.write_some(asio::buffer(front.bytes.data() + front.offset,
                                                            front.bytes.size() - front.offset), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        writing_ = true;
        socket_.async_wait(asio::posix::descriptor_base::wait_write, [this](const boost::system::error_code& wait_ec) {
          writing_ = false;
          if (done_) return;
          if (wait_ec) return write_failed(wait_ec.message());
          write_next();
        });
        return;
      }
      if (ec) return write_failed(ec.message());
      if (n == 0) return write_failed("write zero");
      front.offset += n;
      if (front.offset == front.bytes.size()) writes_.pop_front();
    }
    // All written: input that waited behind it may go on.
    if (!done_ && !held_.empty()) asio::post(io_, [this] { handle_messages(); });
  }

  void write_failed(const std::string& reason) {
    const WriteKind kind = writes_.front().kind;
    writes_.pop_front();
    switch (kind) {
      case WriteKind::data:
        utils::log::error(kTelnetShellTarget, "发送数据时出错: {}", reason);
        return leave();
      case WriteKind::reply: utils::log::error(kTelnetShellTarget, "发送协议字节时出错: {}", reason); break;
      case WriteKind::window_size: utils::log::error(kTelnetShellTarget, "发送窗口大小协商时出错: {}", reason); break;
    }
    write_next();
  }

  const TelnetRemoteShell& shell_;
  std::shared_ptr<void> stream_hold_;  // a jump host's connection lives as long as the stream
  std::string leftover_;
  asio::io_context io_{1};
  asio::posix::stream_descriptor socket_;
  asio::posix::stream_descriptor wake_;
  asio::posix::stream_descriptor credit_ready_;
  std::shared_ptr<ShellInbox> inbox_;
  core::telnet::TelnetParser parser_;
  core::telnet::TelnetParseResult result_;
  utils::Utf8StreamDecoder decoder_;
  std::array<char, kReadChunk> buffer_{};
  std::deque<ShellMsg> held_;
  std::deque<Pending> writes_;
  bool writing_ = false;
  bool waiting_inbox_ = false;
  bool done_ = false;
};

}  // namespace

std::string telnet_outgoing_bytes(std::string_view input) {
  if (input == "\r") return core::telnet::escape_iac(input);
  std::string converted;
  converted.reserve(input.size() + 8);
  for (char c : input) {
    if (c == '\n') converted.push_back('\r');
    converted.push_back(c);
  }
  return core::telnet::escape_iac(converted);
}

TelnetRemoteShell::TelnetRemoteShell(TelnetTerminalConfig config, ChannelToken token,
                                     JumpHostParamsBuilder jump_host_params)
    : config_(std::move(config)), token_(token), jump_host_params_(std::move(jump_host_params)) {
  utils::log::info(kTelnetShellTarget, "TelnetRemoteShell created: host={}, port={}, rows={}, cols={}", config_.host,
                   config_.port, config_.tty_size.rows, config_.tty_size.cols);
}

utils::Result<void> TelnetRemoteShell::send(ShellMsg msg) { return input_.send(std::move(msg)); }

void TelnetRemoteShell::service_message(const std::string& msg) const {
  utils::log::info(kTelnetShellTarget, "Telnet 服务消息: {}", msg);
  emit_rx(0, valid_utf8(fmt::format("\r\n[Telnet] {}\r\n", msg)));
}

utils::Result<void> TelnetRemoteShell::run() {
  auto inbox = input_.open();
  InboxCloser closer(inbox);
  // The tab's last notice: input is refused from here on, so a keystroke sent after the tab has
  // shown it gets "连接已断开" instead of vanishing into a run that is over.
  auto last_notice = [&](const std::string& msg) {
    inbox->close();
    service_message(msg);
  };

  core::proxy::ProxyRoute route;
  if (const auto* jump = std::get_if<module::ProxyJumpHost<module::Box<module::JumpHostParam>>>(&config_.proxy)) {
    if (!jump_host_params_) return utils::fail("当前会话不存在");
    auto params = jump_host_params_(jump->param->session_id);
    if (!params) return std::unexpected(params.error());
    auto connection = core::ssh::connect_ssh(*params);
    if (!connection) {
      last_notice(connection.error().message);
      return std::unexpected(connection.error());
    }
    route = core::proxy::RouteJumpHost{std::move(*connection)};
  } else {
    auto plain = plain_route(config_.proxy);
    if (!plain) return std::unexpected(plain.error());
    route = std::move(*plain);
  }

  // The limit counts from here (a jump host's own connect is not counted) and is handed to the
  // transport, so its shorter default for a direct connect does not fire first.
  const auto deadline = std::chrono::steady_clock::now() + config_.connect_timeout;
  auto stream = core::proxy::open_proxy_stream(route, config_.host, config_.port, {}, deadline);
  if (!stream) {
    if (std::chrono::steady_clock::now() >= deadline) {
      last_notice("连接超时");
      return utils::fail("连接超时");
    }
    last_notice("连接失败: " + stream.error().message);
    return std::unexpected(stream.error());
  }

  {
    TelnetSession session(*this, std::move(*stream), inbox, config_.tty_size);
    session.serve();
  }
  last_notice("连接已关闭");
  return {};
}

}  // namespace tty
