#include "tty/terminal/docker_shell.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/docker/reply.hpp"
#include "module/dto/docker.hpp"
#include "utils/http_text.hpp"
#include "utils/log.hpp"
#include "utils/utf8_stream.hpp"

namespace tty {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using core::docker::Request;
using core::docker::Verb;
using Json = nlohmann::ordered_json;

constexpr std::string_view kServiceTarget = "Norvik::service::docker_service";

std::string body_text(const core::docker::Reply& reply) {
  return utils::http::decode_body_text(reply.body, reply.content_type);
}

// Waits until `fd` (an eventfd of ours, dup'ed) is readable.
asio::awaitable<void> readable(asio::posix::stream_descriptor& fd) {
  error_code ec;
  co_await fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

DockerShell::DockerShell(std::shared_ptr<DockerConnection> connection, std::string container_id, ChannelToken token)
    : connection_(std::move(connection)), container_id_(std::move(container_id)), token_(token) {
  utils::log::info(kDockerShellTarget, "创建Docker终端: 容器 {}", container_id_);
}

std::string DockerShell::exec_create_body() {
  module::docker::ExecCreateRequest body{.tty = true, .cmd = {"bash"}, .env = std::vector<std::string>{"TERM=xterm-256color"}};
  return utils::json::to_text(body);
}

utils::Result<void> DockerShell::run() {
  auto inbox = input_.open();
  InboxCloser closer(inbox);
  asio::io_context io;
  utils::Result<void> outcome;
  auto& engine = connection_->engine();
  const std::string encoded_id = utils::http::percent_encode(container_id_);

  auto body = [&]() -> asio::awaitable<utils::Result<void>> {
    // Create the exec instance under the connection's lock.
    const Request create{.method = Verb::post,
                         .target = "/containers/" + encoded_id + "/exec",
                         .body = exec_create_body(),
                         .read_failure_body = true,
                         .reuse = false};
    // The Engine's id as the log shows it (one line), and as request paths carry it.
    std::string exec_id;
    std::string exec_path;
    {
      co_await connection_->lock().async_lock(asio::use_awaitable);
      core::docker::AsyncLock::Guard held(connection_->lock());
      utils::log::debug(kServiceTarget, "创建 exec 会话，URL: {}", engine.url(create.target));
      auto reply = co_await engine.send(create);
      if (!reply) co_return std::unexpected(reply.error());
      if (reply->status < 200 || reply->status > 299) {
        auto text = body_text(*reply);
        utils::log::error(kServiceTarget, "创建 exec 会话失败: {} - {}", core::docker::status_text(reply->status),
                          utils::log::one_line(text));
        co_return utils::fail(fmt::format("创建 exec 会话失败: {} - {}", core::docker::status_text(reply->status), text));
      }
      auto session = utils::json::from_text<module::docker::ExecSession>(reply->body);
      if (!session) co_return utils::fail("unreadable Docker Engine reply: " + session.error());
      exec_id = utils::log::one_line(session->id);
      utils::log::info(kServiceTarget, "成功创建 exec 会话，ID: {}", exec_id);
      exec_path = "/exec/" + utils::http::percent_encode(session->id);
    }
    utils::log::debug(kDockerShellTarget, "创建的 exec 会话 ID: {}", exec_id);

    // Start it on a network connection of its own, through the route; 101 makes it the terminal.
    // The start goes through the connection's route like every request (a raw stream through an
    // HTTP proxy is a CONNECT tunnel), so the byte stream takes the same path as the commands.
    if (engine.route_text() != "direct") utils::log::debug(kServiceTarget, "exec start via {}", engine.route_text());
    const Request start{.method = Verb::post,
                        .target = exec_path + "/start",
                        .body = utils::json::to_text(module::docker::ExecStartRequest{})};
    utils::log::debug(kServiceTarget, "启动 exec 会话，URL: {}", engine.url(start.target));
    auto started = co_await engine.begin(start, true);
    if (!started) co_return std::unexpected(started.error());
    if (started->status != 101) {
      const std::string status = core::docker::status_text(started->status);
      if (started->status >= 200 && started->status <= 299) {
        utils::log::error(kServiceTarget, "启动 exec 会话返回了非升级状态: {}，预期 101 Switching Protocols", status);
        co_return utils::fail("预期 101 Switching Protocols，但收到 " + status);
      }
      auto rest = co_await core::docker::EngineClient::read_rest(*started);
      if (!rest) co_return std::unexpected(rest.error());
      auto text = utils::http::decode_body_text(*rest, "");
      utils::log::error(kServiceTarget, "启动 exec 会话失败: {} - {}", status, utils::log::one_line(text));
      co_return utils::fail(fmt::format("启动 exec 会话失败: {} - {}", status, text));
    }
    utils::log::info(kServiceTarget, "成功升级 exec 会话，ID: {}", exec_id);
    auto& link = *started->link;
    utils::log::info(kDockerShellTarget, "初始化Shell通道成功");

    utils::Utf8StreamDecoder decoder;
    auto emit = [&](std::string_view bytes) {
      std::string text = decoder.decode(bytes);
      if (!text.empty()) emit_rx(0, std::move(text));
    };
    // Bytes read past the upgrade's header are the container's first output.
    if (link.buffer.size() > 0) {
      auto data = link.buffer.data();
      emit(std::string_view(static_cast<const char*>(data.data()), data.size()));
      link.buffer.consume(link.buffer.size());
    }

    bool finished = false;
    std::optional<utils::Error> failure;
    std::optional<utils::Error> read_failure;  // the stream broke (not its end, not our own cancel)
    asio::posix::stream_descriptor wake(io, ::dup(inbox->wake_fd()));
    asio::posix::stream_descriptor credit(io, ::dup(this->credit().ready_fd()));

    // Reader: container output into the tab, while the tab has credit. The run waits for its end
    // before leaving, since it reads into this frame.
    bool reader_done = false;
    asio::steady_timer reader_end(io, asio::steady_timer::time_point::max());
    auto reader = [&]() -> asio::awaitable<void> {
      char buf[4096];
      while (!finished) {
        if (!this->credit().open()) {
          co_await readable(credit);
          continue;
        }
        error_code ec;
        auto n = co_await link.socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (n > 0) emit(std::string_view(buf, n));
        if (ec) {
          if (ec != asio::error::eof && !finished) read_failure = utils::Error(ec.message());
          break;
        }
      }
      finished = true;
      reader_done = true;
      error_code ignored;
      wake.cancel(ignored);
      reader_end.cancel();
    };
    asio::co_spawn(io, reader(), asio::detached);

    // Lent to the inbox while the writer waits with nothing queued: a keystroke then goes from the
    // command's thread straight into the stream, without waking this thread first. It takes what
    // the socket accepts at once and leaves the rest queued, which wakes the writer; a failure is
    // left to the writer too, which meets it on its own write.
    const int stream_fd = link.socket.native_handle();
    const ShellInbox::DirectWriter direct = [stream_fd](std::string& bytes) {
      const ssize_t n = ::send(stream_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) bytes.erase(0, static_cast<std::size_t>(n));
    };

    // Writer: the inbox in order; a resize goes to the Engine under the connection's lock.
    while (!finished) {
      auto messages = inbox->take_all();
      if (messages.empty()) {
        ShellInbox::Loan loan(*inbox, &direct);
        co_await readable(wake);
        continue;
      }
      for (auto& msg : messages) {
        if (auto* data = std::get_if<shell_msg::Data>(&msg)) {
          error_code ec;
          auto n = co_await asio::async_write(link.socket, asio::buffer(data->bytes),
                                              asio::redirect_error(asio::use_awaitable, ec));
          if (ec || (n == 0 && !data->bytes.empty())) {
            failure = utils::Error(ec ? ec.message() : "the container accepted no bytes");
            break;
          }
        } else if (auto* resize = std::get_if<shell_msg::Resize>(&msg)) {
          const Request request{.method = Verb::post,
                                .target = fmt::format("{}/resize?h={}&w={}", exec_path, resize->rows, resize->cols),
                                .read_body = false,
                                .reuse = false};
          co_await connection_->lock().async_lock(asio::use_awaitable);
          core::docker::AsyncLock::Guard held(connection_->lock());
          utils::log::debug(kServiceTarget, "调整执行会话TTY大小: exec_id={}, rows={}, cols={}", exec_id, resize->rows,
                            resize->cols);
          auto reply = co_await engine.send(request);
          if (!reply) {
            failure = reply.error();
            break;
          }
          if (reply->status < 200 || reply->status > 299) {
            auto text = fmt::format("调整执行会话TTY大小失败: exec_id={}, status={}", exec_id,
                                    core::docker::status_text(reply->status));
            utils::log::error(kServiceTarget, "{}", text);
            failure = utils::Error(std::move(text));
            break;
          }
          utils::log::info(kServiceTarget, "执行会话TTY大小调整成功: exec_id={}", exec_id);
        } else {
          utils::log::info(kDockerShellTarget, "收到关闭信号，正在关闭 Docker exec 会话: {}", exec_id);
          error_code shut;
          link.socket.shutdown(asio::socket_base::shutdown_send, shut);
          if (shut) utils::log::error(kDockerShellTarget, "关闭写入流失败: {}", shut.message());
          finished = true;
          break;
        }
      }
      if (failure) break;
    }
    finished = true;
    error_code ignored;
    link.socket.cancel(ignored);
    credit.cancel(ignored);
    while (!reader_done) co_await reader_end.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!failure) failure = std::move(read_failure);
    if (failure) co_return std::unexpected(*failure);
    utils::log::info(kDockerShellTarget, "Docker exec 会话 {} 正在清理资源", exec_id);
    inbox->close();
    utils::log::info(kDockerShellTarget, "Docker exec 会话 {} 已完全关闭", exec_id);
    co_return utils::Result<void>{};
  };

  asio::co_spawn(io, body(), [&](std::exception_ptr thrown, utils::Result<void> result) {
    outcome = thrown ? utils::fail("the container shell ended with an internal error") : std::move(result);
  });
  io.run();
  return outcome;
}

}  // namespace tty
