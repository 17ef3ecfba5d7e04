#include "plugin/docker/docker_plugin.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "plugin/args.hpp"
#include "plugin/session/session_plugin_support.hpp"
#include "utils/runtime.hpp"

namespace plugin::docker_plugin {

namespace {

namespace md = module::docker;
using service::DockerService;

// Answers the call when the command's coroutine ends.
void answer_when_done(Responder responder, DockerService::Answer answer) {
  auto strand = boost::asio::make_strand(utils::runtime::executor());
  boost::asio::co_spawn(strand, std::move(answer),
                        [responder = std::move(responder)](std::exception_ptr thrown,
                                                           utils::Result<Json> result) mutable {
                          if (thrown) result = utils::fail("Docker command ended with an internal error");
                          result = session_support::logged(std::move(result));
                          if (!result) return responder.reject(Json(result.error().message));
                          responder.resolve(std::move(*result));
                        });
}

}  // namespace

void register_commands(Dispatcher& dispatcher, std::shared_ptr<DockerService> service) {
  using namespace arg;
  auto key = [] { return text("connectionKey"); };
  auto id = [] { return text("containerId"); };

  dispatcher.add(task("docker_open", params(record<md::InitDockerConnectDto>("initDockerConnectDto")),
                      [service](Responder r, md::InitDockerConnectDto request) {
                        answer_when_done(std::move(r), service->open(std::move(request)));
                      }));
  dispatcher.add(task("docker_close", params(key()), [service](const std::string k) { service->close(k); }));
  dispatcher.add(task("docker_ping", params(key()), [service](Responder r, std::string k) {
    answer_when_done(std::move(r), service->ping(std::move(k)));
  }));
  dispatcher.add(task("docker_list_containers", params(key(), optional_bool("all")),
                      [service](Responder r, std::string k, std::optional<bool> all) {
                        answer_when_done(std::move(r), service->list_containers(std::move(k), all.value_or(false)));
                      }));
  dispatcher.add(task(
      "docker_container_create",
      params(key(), optional_text("name"), record<md::ContainerCreateRequest>("createRequest")),
      [service](Responder r, std::string k, std::optional<std::string> name, md::ContainerCreateRequest request) {
        auto checked = md::check_create_request(std::move(request));
        if (!checked)
          return r.reject(Json(invalid_args_text("createRequest", "docker_container_create", checked.error().message)));
        answer_when_done(std::move(r), service->create_container(std::move(k), std::move(name), std::move(*checked)));
      }));
  dispatcher.add(task("docker_container_start", params(key(), id()), [service](Responder r, std::string k, std::string c) {
    answer_when_done(std::move(r), service->start_container(std::move(k), std::move(c)));
  }));
  dispatcher.add(task("docker_container_stop", params(key(), id()), [service](Responder r, std::string k, std::string c) {
    answer_when_done(std::move(r), service->stop_container(std::move(k), std::move(c)));
  }));
  dispatcher.add(task("docker_container_restart", params(key(), id()),
                      [service](Responder r, std::string k, std::string c) {
                        answer_when_done(std::move(r), service->restart_container(std::move(k), std::move(c)));
                      }));
  dispatcher.add(task("docker_container_inspect", params(key(), id()),
                      [service](Responder r, std::string k, std::string c) {
                        answer_when_done(std::move(r), service->inspect_container(std::move(k), std::move(c)));
                      }));
  dispatcher.add(task("docker_container_logs",
                      params(key(), id(), optional_bool("follow"), optional_bool("stdout"), optional_bool("stderr"),
                             optional_text("tail")),
                      [service](Responder r, std::string k, std::string c, std::optional<bool> follow,
                                std::optional<bool> out, std::optional<bool> err, std::optional<std::string> tail) {
                        service::DockerLogsQuery query{follow.value_or(false), out.value_or(true), err.value_or(true),
                                                       tail.value_or("100")};
                        answer_when_done(std::move(r), service->container_logs(std::move(k), std::move(c), query));
                      }));
  dispatcher.add(task("docker_container_stats", params(key(), id()), [service](Responder r, std::string k, std::string c) {
    answer_when_done(std::move(r), service->container_stats(std::move(k), std::move(c)));
  }));
  dispatcher.add(task("docker_container_remove", params(key(), id(), optional_bool("force")),
                      [service](Responder r, std::string k, std::string c, std::optional<bool> force) {
                        answer_when_done(std::move(r),
                                         service->remove_container(std::move(k), std::move(c), force.value_or(false)));
                      }));
  dispatcher.add(task("docker_container_exec_create",
                      params(key(), id(), texts("cmd"), boolean("tty"), optional_text("workingDir"),
                             optional_texts("env")),
                      [service](Responder r, std::string k, std::string c, std::vector<std::string> cmd, bool tty,
                                std::optional<std::string> dir, std::optional<std::vector<std::string>> env) {
                        service::DockerExecCreate exec{std::move(cmd), tty, std::move(dir), std::move(env)};
                        answer_when_done(std::move(r), service->exec_create(std::move(k), std::move(c), std::move(exec)));
                      }));
  dispatcher.add(task("docker_batch_start_containers", params(key(), texts("containerIds")),
                      [service](Responder r, std::string k, std::vector<std::string> ids) {
                        answer_when_done(std::move(r), service->batch_start(std::move(k), std::move(ids)));
                      }));
  dispatcher.add(task("docker_list_images", params(key()), [service](Responder r, std::string k) {
    answer_when_done(std::move(r), service->list_images(std::move(k)));
  }));
  dispatcher.add(task("docker_image_pull", params(key(), text("imageName")),
                      [service](Responder r, std::string k, std::string name) {
                        answer_when_done(std::move(r), service->pull_image(std::move(k), std::move(name)));
                      }));
  dispatcher.add(task("docker_image_remove", params(key(), text("imageId"), optional_bool("force")),
                      [service](Responder r, std::string k, std::string image, std::optional<bool> force) {
                        answer_when_done(std::move(r),
                                         service->remove_image(std::move(k), std::move(image), force.value_or(false)));
                      }));
  dispatcher.add(task("docker_list_networks", params(key()), [service](Responder r, std::string k) {
    answer_when_done(std::move(r), service->list_networks(std::move(k)));
  }));
  dispatcher.add(task("docker_list_volumes", params(key()), [service](Responder r, std::string k) {
    answer_when_done(std::move(r), service->list_volumes(std::move(k)));
  }));
}

}  // namespace plugin::docker_plugin
