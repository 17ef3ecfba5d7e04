#pragma once
// The Docker Engine's records as the commands read and write them, and the open request.
//
// Engine replies are read strictly from their bytes: a listed record missing a key, repeating one
// or holding a value of another type fails the whole list. Records are written in declared order,
// absent optionals as null. Argument records drop keys they do not declare at every level.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/dto/proxy_type_json.hpp"
#include "module/dto/ssh_param.hpp"
#include "utils/json/json.hpp"

namespace module::docker {

using Json = nlohmann::ordered_json;

// `initDockerConnectDto` of docker_open; sessionId is read and not used.
struct InitDockerConnectDto {
  std::string ip;
  std::uint16_t port = 0;
  std::string session_id;
  RequestProxyType proxy_type;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("InitDockerConnectDto", field("ip", &InitDockerConnectDto::ip),
                               field("port", &InitDockerConnectDto::port),
                               field("sessionId", &InitDockerConnectDto::session_id),
                               field("proxyType", &InitDockerConnectDto::proxy_type));
  }
};

struct Port {
  std::uint16_t private_port = 0;
  std::optional<std::uint16_t> public_port;
  std::string type;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Port", field("PrivatePort", &Port::private_port),
                               field("PublicPort", &Port::public_port), field("Type", &Port::type));
  }
};

struct Container {
  std::string id;
  std::vector<std::string> names;
  std::string image;
  std::string state;
  std::string status;
  std::vector<Port> ports;
  std::int64_t created = 0;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Container", field("Id", &Container::id), field("Names", &Container::names),
                               field("Image", &Container::image), field("State", &Container::state),
                               field("Status", &Container::status), field("Ports", &Container::ports),
                               field("Created", &Container::created));
  }
};

struct Image {
  std::string id;
  std::optional<std::vector<std::string>> repo_tags;
  std::int64_t created = 0;
  std::int64_t size = 0;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Image", field("Id", &Image::id), field("RepoTags", &Image::repo_tags),
                               field("Created", &Image::created), field("Size", &Image::size));
  }
};

struct Network {
  std::string id;
  std::string name;
  std::string driver;
  std::string created;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("Network", field("Id", &Network::id), field("Name", &Network::name),
                               field("Driver", &Network::driver), field("Created", &Network::created));
  }
};

struct PortBinding {
  std::string host_port;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("PortBinding", field("HostPort", &PortBinding::host_port));
  }
};

struct RestartPolicy {
  std::string name;
  std::optional<std::int32_t> maximum_retry_count;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("RestartPolicy", field("Name", &RestartPolicy::name),
                               field("MaximumRetryCount", &RestartPolicy::maximum_retry_count));
  }
};

struct HostConfig {
  // Port with protocol → its bindings, in the argument's order; checked by check_create_request.
  std::optional<Json> port_bindings;
  std::optional<std::vector<std::string>> binds;
  std::optional<RestartPolicy> restart_policy;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("HostConfig", field("PortBindings", &HostConfig::port_bindings),
                               field("Binds", &HostConfig::binds), field("RestartPolicy", &HostConfig::restart_policy));
  }
};

struct ContainerCreateRequest {
  std::string image;
  std::optional<std::vector<std::string>> cmd;
  std::optional<std::vector<std::string>> env;
  std::optional<Json> exposed_ports;  // values passed on untouched
  std::optional<HostConfig> host_config;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("ContainerCreateRequest", field("Image", &ContainerCreateRequest::image),
                               field("Cmd", &ContainerCreateRequest::cmd), field("Env", &ContainerCreateRequest::env),
                               field("ExposedPorts", &ContainerCreateRequest::exposed_ports),
                               field("HostConfig", &ContainerCreateRequest::host_config));
  }
};

// The two maps of a create request are JSON values in the record: a map must be an object, and
// every port binding list a list of PortBinding (each reduced to "HostPort"). Fails with the
// reader's kind of text, naming the key.
utils::Result<ContainerCreateRequest> check_create_request(ContainerCreateRequest request);

struct ExecCreateRequest {
  bool attach_stdin = true;
  bool attach_stdout = true;
  bool attach_stderr = true;
  bool tty = false;
  std::vector<std::string> cmd;
  std::optional<std::vector<std::string>> env;
  std::optional<std::string> working_dir;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("ExecCreateRequest", field("AttachStdin", &ExecCreateRequest::attach_stdin),
                               field("AttachStdout", &ExecCreateRequest::attach_stdout),
                               field("AttachStderr", &ExecCreateRequest::attach_stderr),
                               field("Tty", &ExecCreateRequest::tty), field("Cmd", &ExecCreateRequest::cmd),
                               field("Env", &ExecCreateRequest::env),
                               field("WorkingDir", &ExecCreateRequest::working_dir));
  }
};

struct ExecStartRequest {
  bool detach = false;
  bool tty = true;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("ExecStartRequest", field("Detach", &ExecStartRequest::detach),
                               field("Tty", &ExecStartRequest::tty));
  }
};

struct ExecSession {
  std::string id;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("ExecSession", field("Id", &ExecSession::id));
  }
};

struct BatchStartFailure {
  std::string container_id;
  std::string error;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("BatchStartFailure", field("container_id", &BatchStartFailure::container_id),
                               field("error", &BatchStartFailure::error));
  }
};

struct BatchStartResult {
  std::vector<std::string> success;
  std::vector<BatchStartFailure> failed;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("BatchStartResult", field("success", &BatchStartResult::success),
                               field("failed", &BatchStartResult::failed));
  }
};

// One row of `docker ps` on an SSH host.
struct ContainerInfo {
  std::string container_id;
  std::string image;
  std::string command;
  std::string created;
  std::string status;
  std::string ports;
  std::string names;

  static constexpr auto json_record() {
    using utils::json::field;
    return utils::json::record("ContainerInfo", field("container_id", &ContainerInfo::container_id),
                               field("image", &ContainerInfo::image), field("command", &ContainerInfo::command),
                               field("created", &ContainerInfo::created), field("status", &ContainerInfo::status),
                               field("ports", &ContainerInfo::ports), field("names", &ContainerInfo::names));
  }
};

}  // namespace module::docker
