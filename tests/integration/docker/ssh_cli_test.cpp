// The Docker panel of an SSH terminal: the host's own `docker` command line (docker.io's client,
// pointed at the Engine peer through DOCKER_HOST), run on exec channels of the terminal's connection.
#include "integration/docker/rig.hpp"

namespace {

using namespace docker_it;
using ssh_test::Peer;
using terminal_it::FakeRecords;

// Puts the SSH Docker commands on the terminal rig's own dispatcher, over the same `shells`, so a
// channel id returned by `open` also works as the `channelId` of a Docker command. `records` and
// the lookups share one store, which is why a test can add a session after the rig is built and
// still open it.
struct CliRig : terminal_it::Rig {
  std::shared_ptr<FakeRecords> records;

  CliRig() : CliRig(std::make_shared<FakeRecords>()) {}
  // The store has to exist before the base class, because the base is built from lookups that hold
  // it. The default constructor therefore creates it and delegates here, and `lookups_for` is
  // static since no member exists yet when it runs.
  explicit CliRig(std::shared_ptr<FakeRecords> stored) : Rig(lookups_for(stored)), records(stored) {
    plugin::ssh_docker_plugin::register_commands(dispatcher, std::make_shared<service::SshDockerService>(shells));
  }
  static service::TerminalLookups lookups_for(std::shared_ptr<FakeRecords> stored) {
    service::TerminalLookups lookups;
    lookups.ssh_records = std::move(stored);
    lookups.ssh_script_switches = [](const std::string&) -> utils::Result<std::optional<service::SshScriptSwitches>> {
      return service::SshScriptSwitches{};
    };
    // Every session id resolves to `/bin/sh`, so the local tab opened at the end of the test needs
    // no stored record.
    lookups.local_shell_session = [](const std::string&) -> utils::Result<std::optional<service::LocalShellRecord>> {
      return service::LocalShellRecord{"/bin/sh", std::nullopt, std::nullopt, std::nullopt};
    };
    return lookups;
  }
  std::optional<norvik_test::Answer> docker(const std::string& command, const tty::ChannelToken& tab,
                                            const std::optional<std::string>& id = std::nullopt) {
    Json args = {{"channelId", tab.to_string()}};
    // Without an id the member is left out altogether, not sent as null.
    if (id) args["containerId"] = *id;
    return call(command, args.dump());
  }
};

TEST(SshDocker, ManagesTheHostsContainersWithItsDockerCommandLine) {
  NEED_TEST_USER();
  const auto& user = *ssh_test::TestUser::get();
  ASSERT_PEER(engine());
  // docker.io's client, which a server has, and not any other `docker` earlier on sshd's PATH.
  Peer sshd("sshd.sh", "docker-cli-sshd",
            {"--set-env", fmt::format("DOCKER_HOST=tcp://127.0.0.1:{}", engine().port()), "--set-env", "PATH=/usr/bin:/bin"});
  ASSERT_PEER(sshd);
  CliRig rig;
  rig.records->add_password_session("s", sshd.port(), user.name, user.password);
  auto tab = rig.open("terminal_open", R"({"channelId":"c","sessionId":"s","ttySize":[80,24,0,0],"proxyType":{"type":"direct"}})");
  // The prompt shows that login is over and the shell is up before the first Docker command uses
  // the tab's connection.
  ASSERT_TRUE(rig.tabs.wait_output(tab, "$ ")) << rig.tabs.output(tab);

  auto listed = rig.docker("ssh_docker_get_containers", tab);
  ASSERT_RESOLVED(listed);
  // Indexed by name, so neither the order of the rows nor other containers on the Engine matter.
  std::map<std::string, Json> by_name;
  for (const auto& row : listed->value) by_name[row["names"].get<std::string>()] = row;
  ASSERT_TRUE(by_name.contains("nv-sleep")) << listed->value.dump();
  EXPECT_TRUE(by_name["nv-sleep"]["status"].get<std::string>().starts_with("Up")) << by_name["nv-sleep"].dump();
  EXPECT_TRUE(by_name.contains("nv-stopped"));
  EXPECT_EQ(by_name["nv-stopped"]["ports"], "");

  // Created but not started, so the start below has something to do. `sleep` as a container's
  // first process does not react to the stop signal, so a stop lasts the whole timeout: one second
  // here instead of Docker's usual ten.
  ASSERT_TRUE(engine_cli("create --name nv-cli --network none --stop-timeout 1 localhost/bb:latest sleep 1000"));
  // Start, stop and delete answer null on success. No answer at all and a rejection both count as
  // failure.
  auto null_answer = [](const std::optional<norvik_test::Answer>& a) { return a && a->resolved() && a->value.is_null(); };
  EXPECT_TRUE(null_answer(rig.docker("ssh_docker_start_container", tab, "nv-cli")));
  // A running container is not removed without force: docker's exit status and its message.
  auto refused = rig.docker("ssh_docker_delete_container", tab, "nv-cli");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->rejected());
  // Only the wrapper and the exit status 1 are compared; the rest is Docker's own wording.
  EXPECT_TRUE(refused->value.get<std::string>().starts_with("Command exited with status: Some(1) errMsg: Some(\""))
      << refused->value.dump();
  EXPECT_TRUE(null_answer(rig.docker("ssh_docker_stop_container", tab, "nv-cli")));
  EXPECT_TRUE(null_answer(rig.docker("ssh_docker_delete_container", tab, "nv-cli")));
  // Asked of the Engine directly, not through the commands under test: inspect fails once the
  // container is gone.
  EXPECT_FALSE(engine_cli("container inspect nv-cli"));

  // One argument however it is spelled: docker names it back in its message.
  auto odd = rig.docker("ssh_docker_start_container", tab, "a b'c");
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->rejected());
  EXPECT_NE(odd->value.get<std::string>().find("a b'c"), std::string::npos) << odd->value.dump();

  // No container is called `abc`, yet the command resolves: the text is built from the id alone.
  // An id that starts with a dash gets `--` in front, since Docker would otherwise read `-x` as an
  // option.
  auto enter = rig.docker("ssh_docker_get_enter_cmd", tab, "abc");
  ASSERT_RESOLVED(enter);
  EXPECT_EQ(enter->value, "docker exec -it 'abc' /bin/bash");
  auto dashed = rig.docker("ssh_docker_get_enter_cmd", tab, "-x");
  ASSERT_RESOLVED(dashed);
  EXPECT_EQ(dashed->value, "docker exec -it -- '-x' /bin/bash");

  // Only SSH terminals have the panel.
  auto local = rig.open("local_terminal_open", R"({"channelId":"c","sessionId":"l","ttySize":[80,24,0,0]})");
  // Two different refusals: the local tab exists but has no SSH connection, while the fresh token
  // belongs to no tab.
  for (const char* command : {"ssh_docker_get_containers", "ssh_docker_get_enter_cmd"}) {
    EXPECT_REJECTED_WITH(rig.docker(command, local, "abc"), "不是SSH连接");
    EXPECT_REJECTED_WITH(rig.docker(command, terminal_it::fresh_token(), "abc"), "通道不存在");
  }
  rig.close(local);
  rig.close(tab);
}

}  // namespace
