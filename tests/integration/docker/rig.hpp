#pragma once
// The Docker commands through a dispatcher, against a real Engine API (podman's or Docker's).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integration/ssh/peers.hpp"
#include "integration/terminal/harness.hpp"
#include "plugin/docker/docker_plugin.hpp"
#include "plugin/docker/ssh_docker_plugin.hpp"
#include "service/docker/docker_service.hpp"
#include "service/docker/ssh_docker_service.hpp"
#include "unit/dispatch/calls.hpp"

namespace docker_it {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The Engine under test: podman's service, or Debian's Docker Engine when NORVIK_DOCKER_PEER is
// "dockerd" (the same tests run against both: the two answer the API differently in places).
inline bool on_dockerd() {
  const char* peer = std::getenv("NORVIK_DOCKER_PEER");
  return peer && std::string_view(peer) == "dockerd";
}
inline std::string engine_script() { return on_dockerd() ? "dockerd.sh" : "podman.sh"; }
inline ssh_test::Peer& engine() { return ssh_test::shared_peer("engine", engine_script()); }

// The Engine's own command line (podman's or docker's; the arguments both understand).
inline std::optional<std::string> engine_cli(const std::string& args) {
  return ssh_test::run(ssh_test::peers_dir() + "/" + engine_script() + " cli '" + engine().dir().string() + "' " + args +
                       " 2>/dev/null");
}
// Removes a container at once, running or not.
inline void remove_container(const std::string& name) {
  engine_cli("stop -t 0 " + name);
  engine_cli("rm -f " + name);
}

struct DockerRig {
  std::shared_ptr<tty::ConnectionManager> connections;
  std::shared_ptr<terminal_it::FakeRecords> records = std::make_shared<terminal_it::FakeRecords>();
  plugin::Dispatcher dispatcher;

  DockerRig() : DockerRig(std::make_shared<tty::ConnectionManager>()) {}
  explicit DockerRig(std::shared_ptr<tty::ConnectionManager> shared) : connections(std::move(shared)) {
    plugin::docker_plugin::register_commands(dispatcher, std::make_shared<service::DockerService>(connections, records));
  }

  std::optional<norvik_test::Answer> call(const std::string& name, const Json& args,
                                          std::chrono::milliseconds limit = 60s) {
    return norvik_test::call(dispatcher, name, args.dump(), limit);
  }

  // docker_open for the Engine on `port` by `proxy_type`; the key, or the rejection as a failure.
  std::optional<norvik_test::Answer> open(std::uint16_t port, Json proxy_type = {{"type", "direct"}},
                                          std::string ip = "127.0.0.1") {
    return call("docker_open", {{"initDockerConnectDto",
                                 {{"ip", ip}, {"port", port}, {"sessionId", "s1"}, {"proxyType", std::move(proxy_type)}}}});
  }

  std::size_t count(const std::string& key) const { return connections->docker_connections.pool().ref_count(key); }
  bool registered(const std::string& key) const { return connections->docker_connections.pool().contains(key); }
};

inline std::string shown(const std::optional<norvik_test::Answer>& a) { return a ? a->value.dump() : "no answer"; }

inline bool resolved(const std::optional<norvik_test::Answer>& a) { return a && a->resolved(); }

// Each evaluates its call once.
#define EXPECT_RESOLVED(answer)                                                      \
  do {                                                                               \
    auto&& r_ = (answer);                                                            \
    EXPECT_TRUE(::docker_it::resolved(r_)) << ::docker_it::shown(r_);                \
  } while (0)
#define ASSERT_RESOLVED(answer) ASSERT_TRUE(::docker_it::resolved(answer)) << ::docker_it::shown(answer)
#define EXPECT_REJECTED_WITH(answer, text)                                   \
  do {                                                                       \
    auto&& a_ = (answer);                                                    \
    ASSERT_TRUE(a_) << "no answer";                                          \
    EXPECT_TRUE(a_->rejected()) << a_->value.dump();                         \
    EXPECT_EQ(a_->value, Json(text));                                        \
  } while (0)

}  // namespace docker_it
