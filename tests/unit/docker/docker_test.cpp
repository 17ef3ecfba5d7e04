// The Docker pieces that need no Engine: status texts, URL pieces, the Engine's records, log bodies,
// the pull stream and the SSH host's `docker ps` output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/docker/reply.hpp"
#include "module/dto/docker.hpp"
#include "service/docker/docker_service.hpp"
#include "service/docker/ssh_docker_service.hpp"
#include "service/terminal/terminal_service_dto.hpp"
#include "tty/terminal/docker_shell.hpp"
#include "utils/json/json.hpp"

namespace {

namespace md = module::docker;
using Json = nlohmann::ordered_json;

TEST(DockerTexts, StatusAndPullTargets) {
  EXPECT_EQ(core::docker::status_text(304), "304 Not Modified");
  EXPECT_EQ(core::docker::status_text(409), "409 Conflict");
  EXPECT_EQ(core::docker::status_text(418), "418 I'm a teapot");
  EXPECT_EQ(core::docker::status_text(599), "599 <unknown status code>");
  struct Case {
    std::string name, target;
  };
  for (const auto& c : std::vector<Case>{
           {"nginx", "/images/create?fromImage=nginx&tag=latest"},
           {"nginx:1.25", "/images/create?fromImage=nginx%3A1.25"},
           {"reg:5000/app", "/images/create?fromImage=reg%3A5000%2Fapp&tag=latest"},
           {"app@sha256:ab", "/images/create?fromImage=app%40sha256%3Aab"},
       })
    EXPECT_EQ(service::pull_target(c.name), c.target) << c.name;
}

template <class T>
std::string read_error(std::string_view text) {
  auto read = utils::json::from_text<T>(text);
  return read ? "" : read.error();
}

TEST(DockerRecords, EngineRepliesAreReadStrictly) {
  const std::string good =
      R"([{"Created":5,"Id":"a","Names":["/n"],"Image":"i","State":"running","Status":"Up","Ports":[{"PrivatePort":80,"Type":"tcp","IP":"x"}],"Extra":1}])";
  auto list = utils::json::from_text<std::vector<md::Container>>(good);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(utils::json::to_text(*list),
            R"([{"Id":"a","Names":["/n"],"Image":"i","State":"running","Status":"Up","Ports":[{"PrivatePort":80,"PublicPort":null,"Type":"tcp"}],"Created":5}])");
  EXPECT_NE(read_error<std::vector<md::Container>>(R"([{"Id":"a","Names":[],"Image":"i","State":"s","Status":"s","Ports":[]}])"), "");
  EXPECT_NE(read_error<std::vector<md::Container>>(
                R"([{"Id":"a","Id":"b","Names":[],"Image":"i","State":"s","Status":"s","Ports":[],"Created":1}])")
                .find("duplicate field `Id`"),
            std::string::npos);
  EXPECT_NE(read_error<std::vector<md::Container>>(
                R"([{"Id":"a","Names":[],"Image":"i","State":"s","Status":"s","Ports":[],"Created":1.5}])"),
            "");
  EXPECT_NE(read_error<md::Port>(R"({"PrivatePort":70000,"Type":"tcp"})"), "");
  EXPECT_EQ(read_error<md::Port>(R"({"PrivatePort":80,"PublicPort":null,"Type":"tcp"})"), "");

  for (const char* tags : {R"("RepoTags":null,)", "", R"("RepoTags":[],)"}) {
    auto image = utils::json::from_text<md::Image>(std::string(R"({"Id":"x",)") + tags + R"("Created":1,"Size":2})");
    ASSERT_TRUE(image) << tags;
    EXPECT_EQ(utils::json::to_text(*image),
              std::string(R"({"Id":"x","RepoTags":)") + (std::string(tags).find("[]") != std::string::npos ? "[]" : "null") +
                  R"(,"Created":1,"Size":2})");
  }
  EXPECT_NE(read_error<md::Network>(R"({"Id":"a","Name":"n","Driver":"d","Created":5})"), "");
}

TEST(DockerRecords, CreateRequestsKeepOnlyTheirKeys) {
  auto read = [](std::string_view text) -> utils::Result<md::ContainerCreateRequest> {
    auto value = utils::json::from_text<md::ContainerCreateRequest>(text);
    if (!value) return utils::fail(value.error());
    return md::check_create_request(std::move(*value));
  };
  auto only_image = read(R"({"Image":"bb"})");
  ASSERT_TRUE(only_image);
  EXPECT_EQ(utils::json::to_text(*only_image), R"({"Image":"bb","Cmd":null,"Env":null,"ExposedPorts":null,"HostConfig":null})");
  auto full = read(
      R"({"X":1,"Image":"bb","ExposedPorts":{"80/tcp":{}},"HostConfig":{"RestartPolicy":{"Name":"always"},"PortBindings":{"80/tcp":[{"HostIp":"0.0.0.0","HostPort":"8080"}],"443/tcp":null}}})");
  EXPECT_FALSE(full);  // a binding list that is null
  auto bound = read(
      R"({"Image":"bb","ExposedPorts":{"80/tcp":{}},"HostConfig":{"RestartPolicy":{"Name":"always"},"PortBindings":{"80/tcp":[{"HostIp":"0.0.0.0","HostPort":"8080"}]}}})");
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(utils::json::to_text(*bound),
            R"({"Image":"bb","Cmd":null,"Env":null,"ExposedPorts":{"80/tcp":{}},"HostConfig":{"PortBindings":{"80/tcp":[{"HostPort":"8080"}]},"Binds":null,"RestartPolicy":{"Name":"always","MaximumRetryCount":null}}})");
  EXPECT_FALSE(read(R"({"Image":"bb","HostConfig":{"PortBindings":{"80/tcp":[{"HostPort":8080}]}}})"));
  EXPECT_FALSE(read(R"({"Image":"bb","HostConfig":{"RestartPolicy":{"Name":"x","MaximumRetryCount":3000000000}}})"));
  EXPECT_FALSE(read(R"({"Cmd":["x"]})"));
}

TEST(DockerRecords, OpenAndShellRequests) {
  EXPECT_NE(read_error<md::InitDockerConnectDto>(R"({"ip":"h","port":1,"proxyType":{"type":"direct"}})").find("sessionId"),
            std::string::npos);
  EXPECT_NE(read_error<md::InitDockerConnectDto>(R"({"ip":"h","port":70000,"sessionId":"s","proxyType":{"type":"direct"}})"), "");
  EXPECT_EQ(read_error<md::InitDockerConnectDto>(R"({"ip":"h","port":65535,"sessionId":"s","proxyType":{"type":"direct"},"x":1})"), "");

  auto camel = utils::json::from_text<service::InitDockerShellConnectDto>(
      R"({"connectionKey":"k","containerId":"c","ttySize":null,"command":"bash"})");
  ASSERT_TRUE(camel) << camel.error();
  EXPECT_EQ(camel->connection_key, "k");
  EXPECT_NE(read_error<service::InitDockerShellConnectDto>(R"({"connectionKey":"k","connection_key":"k","containerId":"c","command":"b"})")
                .find("duplicate field `connection_key`"),
            std::string::npos);
  EXPECT_NE(read_error<service::InitDockerShellConnectDto>(R"({"connectionKey":"k","containerId":"c"})").find("missing field `command`"),
            std::string::npos);
  EXPECT_EQ(read_error<service::InitDockerShellConnectDto>(R"(["bash","k","c"])"), "");
  EXPECT_NE(read_error<service::InitDockerShellConnectDto>(R"(["bash","k"])"), "");

  EXPECT_EQ(tty::DockerShell::exec_create_body(),
            R"({"AttachStdin":true,"AttachStdout":true,"AttachStderr":true,"Tty":true,"Cmd":["bash"],"Env":["TERM=xterm-256color"],"WorkingDir":null})");
  EXPECT_EQ(utils::json::to_text(md::ExecStartRequest{}), R"({"Detach":false,"Tty":true})");
  EXPECT_EQ(utils::json::to_text(md::ExecCreateRequest{.tty = false, .cmd = {}, .working_dir = ""}),
            R"({"AttachStdin":true,"AttachStdout":true,"AttachStderr":true,"Tty":false,"Cmd":[],"Env":null,"WorkingDir":""})");
}

std::string frame(int stream, std::string_view payload) {
  std::string out(8, '\0');
  out[0] = static_cast<char>(stream);
  out[4] = static_cast<char>((payload.size() >> 24) & 0xff);
  out[5] = static_cast<char>((payload.size() >> 16) & 0xff);
  out[6] = static_cast<char>((payload.size() >> 8) & 0xff);
  out[7] = static_cast<char>(payload.size() & 0xff);
  return out + std::string(payload);
}

TEST(DockerBodies, LogsAreTakenApartOnlyWhenTheyAreFrames) {
  const std::string e_acute = "\xC3\xA9";
  // Frames that tile, both streams interleaved, a character split across two frames.
  const std::string framed = frame(1, "out \xC3") + frame(2, std::string("\xA9") + " err\n") + frame(1, "\n");
  EXPECT_EQ(core::docker::log_text(framed, "text/plain", false), "out " + e_acute + " err\n\n");
  // A raw body that starts like a header but does not tile stays as it is.
  const std::string raw = std::string("\x01\0\0\0", 4) + "xyz";
  EXPECT_EQ(core::docker::log_text(raw, "text/plain", false), raw);
  // Cut inside its last frame by the follow bound.
  EXPECT_EQ(core::docker::log_text(frame(1, "abc") + frame(1, "defgh").substr(0, 10), "", true), "abcde");
  // Bytes that are not text.
  EXPECT_EQ(core::docker::log_text("a\xFF" "b", "", false), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(core::docker::log_text("\xEF\xBB\xBFhi", "", false), "hi");
  EXPECT_EQ(core::docker::log_text(std::string("\xFF\xFEh\0i\0", 6), "", false), "hi");
  EXPECT_EQ(core::docker::log_text("caf\xE9", "text/plain; charset=iso-8859-1", false), "caf" + e_acute);
}

TEST(DockerBodies, PullStreams) {
  EXPECT_TRUE(core::docker::pull_outcome("{\"status\":\"Pulling\"}\n{\"status\":\"Done\"}\n"));
  auto failed = core::docker::pull_outcome("{\"status\":\"Pulling\"}\n{\"error\":\"no such host\"}\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no such host");
  auto detail = core::docker::pull_outcome("{\"errorDetail\":{\"message\":\"denied\"}}");
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().message, "denied");
  EXPECT_TRUE(core::docker::pull_outcome("not json\n{\"status\":\"ok\"}\n{\"stat"));
}

TEST(DockerCli, ListingLinesAndQuoting) {
  const std::string sep = "--norvik--";
  auto line = [&](const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? sep : "") + fields[i];
    return out;
  };
  const std::string row = line({"id", "img", "cmd", "created", " Up 2 hours ", "", "name"});
  const std::string output = "WARNING: something\r\n" + row + "\r\n\n" + line({"a", "b", "c", "d", "e", "f"}) + "\n" +
                             line({"1", "2", "3", "4", "5\r6", "7", "8", "9"}) + "\n" + row;
  auto rows = service::parse_docker_ps(output);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, " Up 2 hours ");
  EXPECT_EQ(rows[0].ports, "");
  EXPECT_EQ(rows[0].names, "name");
  EXPECT_EQ(rows[1].status, "5\r6");
  EXPECT_EQ(rows[1].ports, "7");
  EXPECT_EQ(rows[1].names, "8");  // pieces past the seventh are ignored
  EXPECT_EQ(rows[2].names, "name");
  EXPECT_TRUE(service::parse_docker_ps("").empty());
  EXPECT_EQ(service::kDockerPsCommand.size(), 158u);

  EXPECT_EQ(service::docker_command("start", "a b"), "docker start 'a b'");
  EXPECT_EQ(service::docker_command("rm", "it's"), "docker rm 'it'\\''s'");
  EXPECT_EQ(service::docker_command("start", "-x"), "docker start -- '-x'");
  EXPECT_EQ(service::docker_enter_command("abc"), "docker exec -it 'abc' /bin/bash");
}

}  // namespace
