// The Engine commands against a real Engine (podman's service or Docker's): opening and sharing a
// connection, every command's request and reply, and the failures the Engine gives.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "integration/docker/rig.hpp"
#include "support/loopback.hpp"
#include "utils/log.hpp"

namespace {

using namespace docker_it;
using utils::log::Level;

// What a real Engine will not answer on demand: a fixed status for every request.
class StatusServer {
 public:
  explicit StatusServer(std::string status_line) : status_line_(std::move(status_line)) {
    listener_ = norvik_test::listen_loopback(port_, 8);
    thread_ = std::thread([this] {
      while (true) {
        int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0 || done_) break;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(peer, buf, sizeof buf, 0);
          if (n <= 0) break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        std::string reply = "HTTP/1.1 " + status_line_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(peer);
      }
    });
  }
  ~StatusServer() {
    done_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::string status_line_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class DockerEngine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_PEER(engine()); }
  std::string key() const { return fmt::format("127.0.0.1:{}", engine().port()); }
  std::string open_key(DockerRig& rig) {
    auto opened = rig.open(engine().port());
    EXPECT_RESOLVED(opened);
    return opened && opened->resolved() ? opened->value.get<std::string>() : "";
  }
};

TEST_F(DockerEngine, OpensOnceAndSharesTheConnectionUntilTheLastClose) {
  DockerRig rig;
  utils::log::Capture capture;
  EXPECT_EQ(open_key(rig), key());
  EXPECT_EQ(open_key(rig), key());
  EXPECT_EQ(rig.count(key()), 2u);
  EXPECT_RESOLVED(rig.call("docker_ping", {{"connectionKey", key()}}));

  EXPECT_RESOLVED(rig.call("docker_close", {{"connectionKey", key()}}));
  EXPECT_EQ(rig.count(key()), 1u);
  EXPECT_RESOLVED(rig.call("docker_close", {{"connectionKey", key()}}));
  EXPECT_FALSE(rig.registered(key()));
  EXPECT_EQ(capture.messages("Norvik::tty::manager", Level::Info),
            std::vector<std::string>{"SSH会话 " + key() + " 引用计数为0，可以清理"});

  auto unknown = rig.call("docker_close", {{"connectionKey", "nope:1"}});
  ASSERT_RESOLVED(unknown);
  EXPECT_TRUE(unknown->value.is_null());
  EXPECT_REJECTED_WITH(rig.call("docker_ping", {{"connectionKey", key()}}), "Docker会话 未找到，请先调用 docker_open");
  EXPECT_EQ(capture.messages("app", Level::Error), std::vector<std::string>{"Docker会话 未找到，请先调用 docker_open"});
}

TEST_F(DockerEngine, ARejectedOpenLeavesNothingRegistered) {
  ssh_test::Peer& sshd = terminal_it::shared_sshd();
  ASSERT_PEER(sshd);
  StatusServer failing("500 Internal Server Error");
  StatusServer unknown_status("599 Whatever");
  struct Case {
    std::uint16_t port;
    std::string text;  // empty: any transport text
  };
  const std::vector<Case> cases = {{norvik_test::unused_port(), ""},
                                   {sshd.port(), ""},
                                   {failing.port(), "Docker连接失败: 500 Internal Server Error"},
                                   {unknown_status.port(), "Docker连接失败: 599 <unknown status code>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    DockerRig rig;
    utils::log::Capture capture;
    auto opened = rig.open(c.port);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->rejected());
    const std::string text = opened->value.get<std::string>();
    if (c.text.empty()) {
      EXPECT_TRUE(text.starts_with("Docker Engine request failed (GET /version): ")) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(capture.messages("app", Level::Error), std::vector<std::string>{text});
    const std::string k = fmt::format("127.0.0.1:{}", c.port);
    EXPECT_FALSE(rig.registered(k));
    EXPECT_REJECTED_WITH(rig.call("docker_ping", {{"connectionKey", k}}), "Docker会话 未找到，请先调用 docker_open");
  }
}

TEST_F(DockerEngine, ListsCreatesAndRunsContainers) {
  DockerRig rig;
  const std::string k = open_key(rig);
  auto all = rig.call("docker_list_containers", {{"connectionKey", k}, {"all", true}});
  ASSERT_RESOLVED(all);
  std::set<std::string> names;
  for (const auto& c : all->value) {
    names.insert(c["Names"][0].get<std::string>());
    std::vector<std::string> keys;
    for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"Id", "Names", "Image", "State", "Status", "Ports", "Created"}));
  }
  for (const char* n : {"/nv-sleep", "/nv-logs", "/nv-tty", "/nv-stopped", "/nv-broken"}) EXPECT_TRUE(names.contains(n)) << n;
  auto running = rig.call("docker_list_containers", {{"connectionKey", k}});
  ASSERT_RESOLVED(running);
  for (const auto& c : running->value) EXPECT_EQ(c["State"], "running") << c.dump();

  // Create: named, unnamed, a taken name, an unknown image.
  Json request = {{"Image", "localhost/bb:latest"}, {"Cmd", {"sleep", "1000"}}, {"Unknown", 1},
                  {"HostConfig", {{"PortBindings", {{"80/tcp", {{{"HostIp", "127.0.0.1"}, {"HostPort", "0"}}}}}}}}};
  auto created = rig.call("docker_container_create", {{"connectionKey", k}, {"name", "web"}, {"createRequest", request}});
  ASSERT_RESOLVED(created);
  EXPECT_EQ(created->value.begin().key(), "Id");
  const std::string web = created->value["Id"].get<std::string>();
  auto unnamed = rig.call("docker_container_create",
                          {{"connectionKey", k}, {"createRequest", {{"Image", "localhost/bb:latest"}, {"Cmd", {"true"}}}}});
  ASSERT_RESOLVED(unnamed);
  // A taken name: podman 4.3 answers 500 where other Engines answer 409; the status is the Engine's.
  auto taken = rig.call("docker_container_create", {{"connectionKey", k}, {"name", "web"}, {"createRequest", request}});
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->rejected());
  EXPECT_TRUE(taken->value == "创建容器失败: 409 Conflict" || taken->value == "创建容器失败: 500 Internal Server Error")
      << taken->value.dump();
  EXPECT_REJECTED_WITH(
      rig.call("docker_container_create", {{"connectionKey", k}, {"createRequest", {{"Image", "localhost/none:1"}}}}),
      "创建容器失败: 404 Not Found");
  auto missing_image = rig.call("docker_container_create", {{"connectionKey", k}, {"createRequest", {{"Cmd", {"x"}}}}});
  ASSERT_TRUE(missing_image);
  EXPECT_EQ(missing_image->value,
            "invalid args `createRequest` for command `docker_container_create`: missing field `Image`");

  // Start, stop and restart; repeats answer 304.
  auto with_id = [&](const std::string& id) { return Json{{"connectionKey", k}, {"containerId", id}}; };
  EXPECT_EQ(rig.call("docker_container_start", with_id("web"))->value, "容器启动成功");
  EXPECT_REJECTED_WITH(rig.call("docker_container_start", with_id("web")), "启动容器失败: 304 Not Modified");
  EXPECT_EQ(rig.call("docker_container_restart", with_id(web))->value, "容器重启成功");
  EXPECT_EQ(rig.call("docker_container_stop", with_id("web"))->value, "容器停止成功");
  EXPECT_REJECTED_WITH(rig.call("docker_container_stop", with_id("web")), "停止容器失败: 304 Not Modified");

  // Removal: a running container needs force.
  EXPECT_EQ(rig.call("docker_container_start", with_id("web"))->value, "容器启动成功");
  auto still_running = rig.call("docker_container_remove", with_id("web"));
  ASSERT_TRUE(still_running);
  EXPECT_TRUE(still_running->rejected());
  EXPECT_TRUE(still_running->value == "删除容器失败: 409 Conflict" || still_running->value == "删除容器失败: 500 Internal Server Error")
      << still_running->value.dump();
  Json forced = with_id("web");
  forced["force"] = true;
  EXPECT_EQ(rig.call("docker_container_remove", forced)->value, "容器删除成功");
  Json forced_unnamed = with_id(unnamed->value["Id"].get<std::string>());
  forced_unnamed["force"] = true;
  EXPECT_EQ(rig.call("docker_container_remove", forced_unnamed)->value, "容器删除成功");
}

TEST_F(DockerEngine, InspectsReadsLogsAndStats) {
  DockerRig rig;
  const std::string k = open_key(rig);
  auto with_id = [&](const std::string& id) { return Json{{"connectionKey", k}, {"containerId", id}}; };
  auto inspected = rig.call("docker_container_inspect", with_id("nv-sleep"));
  ASSERT_RESOLVED(inspected);
  EXPECT_EQ(inspected->value["Name"], "/nv-sleep");
  // An id that would leave its path segment unencoded stays one segment.
  EXPECT_REJECTED_WITH(rig.call("docker_container_inspect", with_id("a/b?c")), "获取容器信息失败: 404 Not Found");

  // Without a terminal the Engine multiplexes both streams; the text carries no frame headers.
  auto logs = rig.call("docker_container_logs", with_id("nv-logs"));
  ASSERT_RESOLVED(logs);
  const std::string text = logs->value.get<std::string>();
  for (const char* line : {"ERROR disk full\n", "WARN low memory\n", "<b>x</b>\n", "中文日志 第一行\n", "info started\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  EXPECT_EQ(text.find('\x01'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x02'), std::string::npos) << text;
  Json only_out = with_id("nv-logs");
  only_out["stderr"] = false;
  only_out["tail"] = "all";
  auto out = rig.call("docker_container_logs", only_out);
  ASSERT_RESOLVED(out);
  EXPECT_EQ(out->value, "ERROR disk full\n<b>x</b>\ninfo started\n");
  // A terminal's log is raw.
  auto tty = rig.call("docker_container_logs", with_id("nv-tty"));
  ASSERT_RESOLVED(tty);
  Json bad_tail = with_id("nv-logs");
  bad_tail["tail"] = 50;
  auto refused = rig.call("docker_container_logs", bad_tail);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->rejected());
  EXPECT_TRUE(refused->value.get<std::string>().starts_with("invalid args `tail` for command `docker_container_logs`"));

  auto stats = rig.call("docker_container_stats", with_id("nv-sleep"));
  ASSERT_RESOLVED(stats);
  EXPECT_TRUE(stats->value.contains("cpu_stats")) << stats->value.dump();
  EXPECT_TRUE(stats->value.contains("memory_stats"));
}

TEST_F(DockerEngine, ExecCreateAndBatchStart) {
  DockerRig rig;
  const std::string k = open_key(rig);
  auto exec = rig.call("docker_container_exec_create",
                       {{"connectionKey", k}, {"containerId", "nv-sleep"}, {"cmd", {"echo", "hi"}}, {"tty", false}});
  ASSERT_RESOLVED(exec);
  EXPECT_FALSE(exec->value.get<std::string>().empty());
  // An exec in a container that is not running: podman refuses it with a 500, Docker with a 409.
  auto refused = rig.call("docker_container_exec_create",
                          {{"connectionKey", k}, {"containerId", "nv-stopped"}, {"cmd", {"echo"}}, {"tty", false}});
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->rejected());
  EXPECT_TRUE(refused->value.get<std::string>().starts_with("创建执行会话失败: ")) << refused->value.dump();

  ASSERT_TRUE(engine_cli("create --name nv-batch --network none localhost/bb:latest sleep 1000"));
  utils::log::Capture capture;
  auto batch = rig.call("docker_batch_start_containers",
                        {{"connectionKey", k}, {"containerIds", {"nv-batch", "nope", "nv-sleep"}}});
  ASSERT_RESOLVED(batch);
  EXPECT_EQ(batch->value["success"], Json({"nv-batch"}));
  EXPECT_EQ(batch->value["failed"],
            Json::parse(R"([{"container_id":"nope","error":"启动容器失败: 404 Not Found"},)"
                        R"({"container_id":"nv-sleep","error":"启动容器失败: 304 Not Modified"}])"));
  EXPECT_TRUE(capture.messages("app", Level::Error).empty());
  auto empty = rig.call("docker_batch_start_containers", {{"connectionKey", k}, {"containerIds", Json::array()}});
  ASSERT_RESOLVED(empty);
  EXPECT_EQ(empty->value, Json::parse(R"({"success":[],"failed":[]})"));
  EXPECT_REJECTED_WITH(rig.call("docker_batch_start_containers", {{"connectionKey", "x:1"}, {"containerIds", Json::array()}}),
                       "Docker会话  未找到，请先调用 docker_open");
  remove_container("nv-batch");
}

TEST_F(DockerEngine, ImagesNetworksAndVolumes) {
  DockerRig rig;
  const std::string k = open_key(rig);
  auto images = rig.call("docker_list_images", {{"connectionKey", k}});
  ASSERT_RESOLVED(images);
  bool found = false;
  for (const auto& image : images->value) {
    std::vector<std::string> keys;
    for (auto it = image.begin(); it != image.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"Id", "RepoTags", "Created", "Size"}));
    if (image["RepoTags"].is_array() && !image["RepoTags"].empty() && image["RepoTags"][0] == "localhost/bb:latest") found = true;
  }
  EXPECT_TRUE(found) << images->value.dump();

  // The Engine reports a failed pull inside its 200 stream: that is a failure, never a success.
  auto pulled = rig.call("docker_image_pull", {{"connectionKey", k}, {"imageName", "127.0.0.1:1/none"}});
  ASSERT_TRUE(pulled);
  EXPECT_TRUE(pulled->rejected()) << pulled->value.dump();
  EXPECT_TRUE(pulled->value.get<std::string>().starts_with("拉取镜像失败: ")) << pulled->value.dump();
  EXPECT_GT(pulled->value.get<std::string>().size(), std::string("拉取镜像失败: ").size());

  ASSERT_TRUE(engine_cli("tag localhost/bb:latest localhost/bb:spare"));
  EXPECT_EQ(rig.call("docker_image_remove", {{"connectionKey", k}, {"imageId", "localhost/bb:spare"}})->value, "镜像删除成功");
  EXPECT_REJECTED_WITH(rig.call("docker_image_remove", {{"connectionKey", k}, {"imageId", "localhost/bb:spare"}}),
                       "删除镜像失败: 404 Not Found");

  auto networks = rig.call("docker_list_networks", {{"connectionKey", k}});
  ASSERT_RESOLVED(networks);
  // podman's default bridge, under the name its Docker API gives it; Docker without a bridge has
  // its "none" and "host" networks.
  ASSERT_FALSE(networks->value.empty());
  for (const auto& n : networks->value) {
    std::vector<std::string> keys;
    for (auto it = n.begin(); it != n.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"Id", "Name", "Driver", "Created"}));
  }
  if (on_dockerd()) {
    std::set<std::string> drivers;
    for (const auto& n : networks->value) drivers.insert(n["Driver"].get<std::string>());
    EXPECT_TRUE(drivers.contains("null") && drivers.contains("host")) << networks->value.dump();
  } else {
    EXPECT_EQ(networks->value[0]["Driver"], "bridge") << networks->value.dump();
  }

  auto volumes = rig.call("docker_list_volumes", {{"connectionKey", k}});
  ASSERT_RESOLVED(volumes);
  // Passed on exactly as served.
  auto served = ssh_test::run(fmt::format("curl -s http://127.0.0.1:{}/volumes", engine().port()));
  ASSERT_TRUE(served);
  EXPECT_EQ(volumes->value, Json::parse(*served));
  EXPECT_NE(volumes->value.dump().find("nv-vol"), std::string::npos);
}

TEST_F(DockerEngine, ACommandAfterAnEngineRestartUsesAFreshConnection) {
  DockerRig rig;
  const std::string k = open_key(rig);
  EXPECT_RESOLVED(rig.call("docker_ping", {{"connectionKey", k}}));
  // The kept network connection ends with the Engine; the next command opens a fresh one.
  const std::uint16_t port = engine().port();
  engine().stop();
  engine().start({"--port", std::to_string(port)});
  ASSERT_PEER(engine());
  ASSERT_EQ(engine().port(), port);
  EXPECT_RESOLVED(rig.call("docker_ping", {{"connectionKey", k}}));
  EXPECT_RESOLVED(rig.call("docker_list_containers", {{"connectionKey", k}}));
}

TEST_F(DockerEngine, CommandsOnOneConnectionWaitForEachOther) {
  DockerRig rig;
  const std::string k = open_key(rig);
  ASSERT_TRUE(engine_cli("create --name nv-slow --network none --stop-timeout 10 localhost/bb:latest sleep 1000"));
  ASSERT_TRUE(engine_cli("start nv-slow"));
  // sleep as PID 1 ignores SIGTERM, so the stop takes its 10 s: long enough that what does not
  // wait for it is answered while it still runs, however loaded the machine is.
  norvik_test::PendingCall stop;
  plugin::Invocation call{"docker_container_stop", plugin::JsonText{Json{{"connectionKey", k}, {"containerId", "nv-slow"}}.dump()},
                          stop.responder("docker_container_stop")};
  ASSERT_TRUE(rig.dispatcher.invoke(call));
  std::this_thread::sleep_for(300ms);
  // The same Engine under another key is another connection and does not wait.
  DockerRig other;
  auto other_open = other.open(engine().port(), {{"type", "direct"}}, "localhost");
  ASSERT_RESOLVED(other_open);
  EXPECT_TRUE(stop.answers().empty()) << "the other connection's open waited for the stop";
  // A command on the same connection is answered only after the stop.
  EXPECT_RESOLVED(rig.call("docker_ping", {{"connectionKey", k}}));
  EXPECT_FALSE(stop.answers().empty()) << "the ping was answered before the stop on its connection";
  auto stopped = stop.wait(30s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->value, "容器停止成功");
  remove_container("nv-slow");
}

}  // namespace
