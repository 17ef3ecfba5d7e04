#include "service/docker/docker_service.hpp"

#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/docker/reply.hpp"
#include "core/ssh/connect.hpp"
#include "service/session/connect_params.hpp"
#include "tty/manager/connection_key.hpp"
#include "utils/http_text.hpp"
#include "utils/log.hpp"

namespace service {

namespace {

namespace md = module::docker;
using core::docker::Reply;
using core::docker::Request;
using core::docker::Verb;
using Json = DockerService::Json;
using utils::http::percent_encode;

bool passed(const Reply& reply) { return reply.status >= 200 && reply.status <= 299; }

std::string flag(bool value) { return value ? "true" : "false"; }

std::string container_path(std::string_view id, std::string_view rest) {
  return fmt::format("/containers/{}{}", percent_encode(id), rest);
}

utils::Result<Json> unreadable(const std::string& cause) {
  return utils::fail("unreadable Docker Engine reply: " + cause);
}

// A reply whose body is not wanted: the success text, or the prefix and the status.
utils::Result<Json> fixed(const utils::Result<Reply>& reply, std::string_view prefix, std::string_view success) {
  if (!reply) return std::unexpected(reply.error());
  if (!passed(*reply)) return utils::fail(std::string(prefix) + core::docker::status_text(reply->status));
  return Json(std::string(success));
}

// A reply read as any one JSON value, the Engine's key order kept.
utils::Result<Json> untyped(const utils::Result<Reply>& reply, std::string_view prefix) {
  if (!reply) return std::unexpected(reply.error());
  if (!passed(*reply)) return utils::fail(std::string(prefix) + core::docker::status_text(reply->status));
  auto value = utils::json::from_text<Json>(reply->body);
  if (!value) return unreadable(value.error());
  return std::move(*value);
}

// A reply read strictly as a list of records and written back in their declared form.
template <class T>
utils::Result<Json> listed(const utils::Result<Reply>& reply, std::string_view prefix) {
  if (!reply) return std::unexpected(reply.error());
  if (!passed(*reply)) return utils::fail(std::string(prefix) + core::docker::status_text(reply->status));
  auto value = utils::json::from_text<std::vector<T>>(reply->body);
  if (!value) return unreadable(value.error());
  return utils::json::to_value(*value);
}

Request get(std::string target) { return Request{.method = Verb::get, .target = std::move(target)}; }
Request post_unread(std::string target) {
  return Request{.method = Verb::post, .target = std::move(target), .read_body = false};
}

// Finds the connection, holds its lock for `body`, and gives the body's answer.
template <class Body>
DockerService::Answer with_connection(const tty::ConnectionManager& connections, std::string key,
                                      std::string_view missing, Body body) {
  auto connection = connections.docker_connections.connection_manager_get(key);
  if (!connection) co_return utils::fail(std::string(missing));
  co_await connection->lock().async_lock(asio::use_awaitable);
  core::docker::AsyncLock::Guard held(connection->lock());
  co_return co_await body(*connection, held);
}

core::proxy::ProxyRoute proxy_route(const module::ResolvedProxyType& route) {
  auto login = [](const std::optional<module::ProxyAuth>& auth) -> std::optional<core::proxy::ProxyCredentials> {
    if (!auth) return std::nullopt;
    return core::proxy::ProxyCredentials{auth->username, auth->password};
  };
  if (auto* s = std::get_if<module::ProxySocks5>(&route)) return core::proxy::RouteSocks5{s->host, s->port, login(s->auth)};
  if (auto* h = std::get_if<module::ProxyHttp>(&route)) return core::proxy::RouteHttp{h->host, h->port, login(h->auth)};
  return core::proxy::RouteNone{};
}

// Runs `work` (which blocks) on a thread of its own and resumes the caller on its executor with
// the result.
// (Everything is named before the co_await: GCC 12 mishandles temporaries inside co_await
// expressions.)
template <class Work>
asio::awaitable<std::invoke_result_t<Work>> on_own_thread(Work work) {
  using Result = std::invoke_result_t<Work>;
  auto job = std::make_shared<Work>(std::move(work));
  auto initiation = [job](auto handler) {
    std::thread([job, handler = std::move(handler)]() mutable {
      auto result = std::make_shared<Result>((*job)());
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), result]() mutable { std::move(handler)(std::move(*result)); });
    }).detach();
  };
  const auto& token = asio::use_awaitable;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(initiation, token);
}

}  // namespace

// The one container start, shared by the start command and the batch.
asio::awaitable<utils::Result<std::string>> docker_start_container(tty::DockerConnection& connection,
                                                                   const std::string& id) {
  const Request request = post_unread(container_path(id, "/start"));
  auto reply = co_await connection.engine().send(request);
  auto text = fixed(reply, "启动容器失败: ", "容器启动成功");
  if (!text) co_return std::unexpected(text.error());
  co_return text->get<std::string>();
}

std::string pull_target(std::string_view image_name) {
  std::string target = "/images/create?fromImage=" + percent_encode(image_name);
  auto last_slash = image_name.rfind('/');
  auto last_part = last_slash == std::string_view::npos ? image_name : image_name.substr(last_slash + 1);
  if (image_name.find('@') == std::string_view::npos && last_part.find(':') == std::string_view::npos)
    target += "&tag=latest";
  return target;
}

DockerService::DockerService(std::shared_ptr<tty::ConnectionManager> connections,
                             std::shared_ptr<ssh::SshRecordSource> records)
    : connections_(std::move(connections)), records_(std::move(records)) {}

std::shared_ptr<tty::DockerConnection> DockerService::find(const std::string& key) const {
  return connections_->docker_connections.connection_manager_get(key);
}

asio::awaitable<utils::Result<std::shared_ptr<tty::DockerConnection>>> DockerService::build(
    const md::InitDockerConnectDto& request, const module::ResolvedProxyType& route) const {
  using Built = utils::Result<std::shared_ptr<tty::DockerConnection>>;
  auto* jump = std::get_if<module::ProxyJumpHost<module::Box<module::SshParam>>>(&route);
  if (!jump) co_return Built(std::make_shared<tty::DockerConnection>(request.ip, request.port, proxy_route(route)));
  // A private SSH connection of this Docker connection, never pooled or shared with terminals.
  utils::log::info(kDockerLogTarget, "创建SSH隧道: -> {}:{}", request.ip, request.port);
  auto connect = [param = *jump->param] { return core::ssh::connect_ssh(param, false); };
  auto ssh = co_await on_own_thread(std::move(connect));
  if (!ssh) co_return std::unexpected(ssh.error());
  utils::log::info(kDockerLogTarget, "SSH隧道创建成功");
  // The session ends ("Bey bey") when its last holder lets go: the Docker connection, a request
  // still running, a container shell.
  struct JumpSession {
    std::shared_ptr<core::ssh::SshConnection> connection;
    ~JumpSession() { connection->disconnect(); }
  };
  auto session = std::make_shared<JumpSession>();
  session->connection = std::move(*ssh);
  std::shared_ptr<core::ssh::SshConnection> held(session, session->connection.get());
  co_return Built(
      std::make_shared<tty::DockerConnection>(request.ip, request.port, core::proxy::RouteJumpHost{std::move(held)}));
}

DockerService::Answer DockerService::open(md::InitDockerConnectDto request) {
  auto route = ssh::convert_proxy_type(*records_, request.proxy_type);
  if (!route) co_return std::unexpected(route.error());
  const std::string key = tty::format_connection_key(request.ip, request.port, *route);
  // Joins the connection under the key, or builds one (outside the pool's lock) and inserts it; a
  // connection built meanwhile by another open wins, and ours ends.
  auto& pool = connections_->docker_connections.pool();
  if (!pool.acquire(key)) {
    auto built = co_await build(request, *route);
    if (!built) co_return std::unexpected(built.error());
    auto [entry, inserted] = pool.insert_or_join(key, *built);
    if (!inserted) (*built)->stop_tunnel();
  }
  auto connection = connections_->docker_connections.connection_manager_get(key);
  if (!connection) co_return utils::fail(std::string(kDockerMissingText));
  utils::Result<Json> pinged;
  {
    co_await connection->lock().async_lock(asio::use_awaitable);
    core::docker::AsyncLock::Guard held(connection->lock());
    const Request request = Request{.method = Verb::get, .target = "/version", .read_body = false};
    auto reply = co_await connection->engine().send(request);
    pinged = fixed(reply, "Docker连接失败: ", "Docker连接正常");
  }
  if (!pinged) {
    // A rejected open is never closed by the page, so its share goes back here.
    connections_->docker_connections.release_docker_connection(key);
    co_return std::unexpected(pinged.error());
  }
  co_return Json(key);
}

void DockerService::close(const std::string& key) { connections_->docker_connections.release_docker_connection(key); }

DockerService::Answer DockerService::ping(std::string key) {
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           const Request request{.method = Verb::get, .target = "/version", .read_body = false};
                           auto reply = co_await c.engine().send(request);
                           co_return fixed(reply, "Docker连接失败: ", "Docker连接正常");
                         });
}

DockerService::Answer DockerService::list_containers(std::string key, bool all) {
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [all](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           const Request request = get("/containers/json?all=" + flag(all));
                           auto reply = co_await c.engine().send(request);
                           co_return listed<md::Container>(reply, "获取容器列表失败: ");
                         });
}

DockerService::Answer DockerService::create_container(std::string key, std::optional<std::string> name,
                                                      md::ContainerCreateRequest request) {
  std::string target = "/containers/create";
  if (name) target += "?name=" + percent_encode(*name);
  std::string body = utils::json::to_text(request);
  return with_connection(
      *connections_, std::move(key), kDockerMissingText,
      [target = std::move(target), body = std::move(body)](tty::DockerConnection& c,
                                                           core::docker::AsyncLock::Guard&) -> Answer {
        const Request request = Request{.method = Verb::post, .target = target, .body = body};
        auto reply = co_await c.engine().send(request);
        co_return untyped(reply, "创建容器失败: ");
      });
}

DockerService::Answer DockerService::start_container(std::string key, std::string id) {
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [id = std::move(id)](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           auto started = co_await docker_start_container(c, id);
                           if (!started) co_return std::unexpected(started.error());
                           co_return Json(*started);
                         });
}

DockerService::Answer DockerService::stop_container(std::string key, std::string id) {
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [id = std::move(id)](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           const Request request = post_unread(container_path(id, "/stop"));
                           auto reply = co_await c.engine().send(request);
                           co_return fixed(reply, "停止容器失败: ", "容器停止成功");
                         });
}

DockerService::Answer DockerService::restart_container(std::string key, std::string id) {
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [id = std::move(id)](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           const Request request = post_unread(container_path(id, "/restart"));
                           auto reply = co_await c.engine().send(request);
                           co_return fixed(reply, "重启容器失败: ", "容器重启成功");
                         });
}

DockerService::Answer DockerService::inspect_container(std::string key, std::string id) {
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [id = std::move(id)](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           const Request request = get(container_path(id, "/json"));
                           auto reply = co_await c.engine().send(request);
                           co_return untyped(reply, "获取容器信息失败: ");
                         });
}

DockerService::Answer DockerService::container_logs(std::string key, std::string id, DockerLogsQuery query) {
  Request request = get(container_path(id, fmt::format("/logs?follow={}&stdout={}&stderr={}&tail={}", flag(query.follow),
                                                       flag(query.stdout_), flag(query.stderr_),
                                                       percent_encode(query.tail))));
  if (query.follow) request.read_limit = kFollowLimit;
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [request = std::move(request)](tty::DockerConnection& c,
                                                        core::docker::AsyncLock::Guard&) -> Answer {
                           auto reply = co_await c.engine().send(request);
                           if (!reply) co_return std::unexpected(reply.error());
                           if (!passed(*reply))
                             co_return utils::fail("获取容器日志失败: " + core::docker::status_text(reply->status));
                           co_return Json(core::docker::log_text(reply->body, reply->content_type, reply->cut));
                         });
}

DockerService::Answer DockerService::container_stats(std::string key, std::string id) {
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [id = std::move(id)](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           const Request request = get(container_path(id, "/stats?stream=false"));
                           auto reply = co_await c.engine().send(request);
                           co_return untyped(reply, "获取容器统计失败: ");
                         });
}

DockerService::Answer DockerService::remove_container(std::string key, std::string id, bool force) {
  Request request{.method = Verb::delete_, .target = container_path(id, "?force=" + flag(force)), .read_body = false};
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [request = std::move(request)](tty::DockerConnection& c,
                                                        core::docker::AsyncLock::Guard&) -> Answer {
                           auto reply = co_await c.engine().send(request);
                           co_return fixed(reply, "删除容器失败: ", "容器删除成功");
                         });
}

DockerService::Answer DockerService::exec_create(std::string key, std::string id, DockerExecCreate exec) {
  md::ExecCreateRequest body{.tty = exec.tty, .cmd = std::move(exec.cmd), .env = std::move(exec.env),
                             .working_dir = std::move(exec.working_dir)};
  Request request{.method = Verb::post, .target = container_path(id, "/exec"), .body = utils::json::to_text(body)};
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [request = std::move(request)](tty::DockerConnection& c,
                                                        core::docker::AsyncLock::Guard&) -> Answer {
                           auto reply = co_await c.engine().send(request);
                           if (!reply) co_return std::unexpected(reply.error());
                           if (!passed(*reply))
                             co_return utils::fail("创建执行会话失败: " + core::docker::status_text(reply->status));
                           auto session = utils::json::from_text<md::ExecSession>(reply->body);
                           if (!session) co_return unreadable(session.error());
                           co_return Json(session->id);
                         });
}

DockerService::Answer DockerService::batch_start(std::string key, std::vector<std::string> ids) {
  return with_connection(*connections_, std::move(key), kDockerBatchMissingText,
                         [ids = std::move(ids)](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           md::BatchStartResult result;
                           for (const auto& id : ids) {
                             auto started = co_await docker_start_container(c, id);
                             if (started)
                               result.success.push_back(id);
                             else
                               result.failed.push_back({id, started.error().message});
                           }
                           co_return utils::json::to_value(result);
                         });
}

DockerService::Answer DockerService::list_images(std::string key) {
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           const Request request = get("/images/json");
                           auto reply = co_await c.engine().send(request);
                           co_return listed<md::Image>(reply, "获取镜像列表失败: ");
                         });
}

DockerService::Answer DockerService::pull_image(std::string key, std::string name) {
  Request request = post_unread(pull_target(name));
  return with_connection(
      *connections_, std::move(key), kDockerMissingText,
      [request = std::move(request)](tty::DockerConnection& c, core::docker::AsyncLock::Guard& held) -> Answer {
        // A network connection of its own: the lock is given back once the status has arrived, and
        // the stream is read to its end, since the Engine reports a failed pull inside it.
        auto started = co_await c.engine().begin(request, false);
        if (!started) co_return std::unexpected(started.error());
        if (started->status < 200 || started->status > 299)
          co_return utils::fail("拉取镜像失败: " + core::docker::status_text(started->status));
        held.release();
        auto body = co_await core::docker::EngineClient::read_rest(*started);
        if (!body) co_return utils::fail(c.engine().failure(request, body.error().message));
        if (auto outcome = core::docker::pull_outcome(*body); !outcome)
          co_return utils::fail("拉取镜像失败: " + outcome.error().message);
        co_return Json("镜像拉取成功");
      });
}

DockerService::Answer DockerService::remove_image(std::string key, std::string id, bool force) {
  Request request{.method = Verb::delete_,
                  .target = "/images/" + percent_encode(id) + "?force=" + flag(force),
                  .read_body = false};
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [request = std::move(request)](tty::DockerConnection& c,
                                                        core::docker::AsyncLock::Guard&) -> Answer {
                           auto reply = co_await c.engine().send(request);
                           co_return fixed(reply, "删除镜像失败: ", "镜像删除成功");
                         });
}

DockerService::Answer DockerService::list_networks(std::string key) {
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           const Request request = get("/networks");
                           auto reply = co_await c.engine().send(request);
                           co_return listed<md::Network>(reply, "获取网络列表失败: ");
                         });
}

DockerService::Answer DockerService::list_volumes(std::string key) {
  return with_connection(*connections_, std::move(key), kDockerMissingText,
                         [](tty::DockerConnection& c, core::docker::AsyncLock::Guard&) -> Answer {
                           const Request request = get("/volumes");
                           auto reply = co_await c.engine().send(request);
                           co_return untyped(reply, "获取卷列表失败: ");
                         });
}

}  // namespace service
