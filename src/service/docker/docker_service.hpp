#pragma once
// The Docker host's Engine: open and close a shared connection, and the Engine commands. Each
// command finds its connection by key, holds the connection's lock for its one request (the batch:
// for its whole list) and turns the reply into its result or its failure text. Commands are
// coroutines; run each on a strand of the runtime.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // before awaitable.hpp, which uses std::exchange without it
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "module/dto/docker.hpp"
#include "service/session/ssh_record_source.hpp"
#include "tty/manager/docker_connection.hpp"
#include "utils/error.hpp"

namespace service {

namespace asio = boost::asio;

inline constexpr std::string_view kDockerLogTarget = "Norvik::service::docker_service";
inline constexpr std::string_view kDockerMissingText = "Docker会话 未找到，请先调用 docker_open";
// The batch start's own wording, with two blanks.
inline constexpr std::string_view kDockerBatchMissingText = "Docker会话  未找到，请先调用 docker_open";
// A log that follows is read this long, then what arrived is returned.
inline constexpr std::chrono::seconds kFollowLimit{5};

struct DockerLogsQuery {
  bool follow = false;
  bool stdout_ = true;
  bool stderr_ = true;
  std::string tail = "100";
};

struct DockerExecCreate {
  std::vector<std::string> cmd;
  bool tty = false;
  std::optional<std::string> working_dir;
  std::optional<std::vector<std::string>> env;
};

class DockerService {
 public:
  using Json = nlohmann::ordered_json;
  using Answer = asio::awaitable<utils::Result<Json>>;

  DockerService(std::shared_ptr<tty::ConnectionManager> connections, std::shared_ptr<ssh::SshRecordSource> records);

  // The connection key. A jump host's SSH connection is made here, blocking this task.
  Answer open(module::docker::InitDockerConnectDto request);
  void close(const std::string& key);

  Answer ping(std::string key);
  Answer list_containers(std::string key, bool all);
  Answer create_container(std::string key, std::optional<std::string> name, module::docker::ContainerCreateRequest request);
  Answer start_container(std::string key, std::string id);
  Answer stop_container(std::string key, std::string id);
  Answer restart_container(std::string key, std::string id);
  Answer inspect_container(std::string key, std::string id);
  Answer container_logs(std::string key, std::string id, DockerLogsQuery query);
  Answer container_stats(std::string key, std::string id);
  Answer remove_container(std::string key, std::string id, bool force);
  Answer exec_create(std::string key, std::string id, DockerExecCreate exec);
  Answer batch_start(std::string key, std::vector<std::string> ids);
  Answer list_images(std::string key);
  Answer pull_image(std::string key, std::string name);
  Answer remove_image(std::string key, std::string id, bool force);
  Answer list_networks(std::string key);
  Answer list_volumes(std::string key);

  // The connection under `key`, without counting (the container shell's lookup).
  std::shared_ptr<tty::DockerConnection> find(const std::string& key) const;

 private:
  // A new connection; over a jump host its SSH connection is made on a thread of its own, so a
  // slow hop holds no thread of the command pool.
  asio::awaitable<utils::Result<std::shared_ptr<tty::DockerConnection>>> build(
      const module::docker::InitDockerConnectDto& request, const module::ResolvedProxyType& route) const;

  std::shared_ptr<tty::ConnectionManager> connections_;
  std::shared_ptr<ssh::SshRecordSource> records_;
};

// The pull's query: a name with neither a digest nor a tag after its last "/" asks for "latest"
// (an empty tag would make the Engine pull every tag of the repository).
std::string pull_target(std::string_view image_name);

}  // namespace service
