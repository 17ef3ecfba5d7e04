#include "module/dto/docker.hpp"

#include <fmt/format.h>

namespace module::docker {

namespace {

const char* kind_of(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "a sequence";
  return "a map";
}

utils::Result<void> expect_map(const Json& value, std::string_view key) {
  if (value.is_object()) return {};
  return utils::fail(fmt::format("invalid type: {}, expected a map at `{}`", kind_of(value), key));
}

}  // namespace

utils::Result<ContainerCreateRequest> check_create_request(ContainerCreateRequest request) {
  if (request.exposed_ports)
    if (auto ok = expect_map(*request.exposed_ports, "ExposedPorts"); !ok) return std::unexpected(ok.error());
  if (request.host_config && request.host_config->port_bindings) {
    Json& bindings = *request.host_config->port_bindings;
    if (auto ok = expect_map(bindings, "PortBindings"); !ok) return std::unexpected(ok.error());
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
      auto read = utils::json::from_value<std::vector<PortBinding>>(it.value());
      if (!read) return utils::fail(fmt::format("{} at `PortBindings.{}`", read.error(), it.key()));
      it.value() = utils::json::to_value(*read);
    }
  }
  return request;
}

}  // namespace module::docker
