#include "service/terminal/terminal_service.hpp"

#include "tty/terminal/docker_shell.hpp"

#include <fmt/format.h>

#include "tty/manager/connection_key.hpp"
#include "service/session/connect_params.hpp"
#include "tty/terminal/local_shell.hpp"
#include "tty/terminal/telnet_shell.hpp"
#include "utils/dirs.hpp"
#include "utils/log.hpp"

namespace service {
namespace {

constexpr std::string_view kAppLog = "app";

// Logs the text on "app" and hands the failure back.
std::unexpected<utils::Error> logged(const utils::Error& error) {
  utils::log::error(kAppLog, "{}", utils::log::one_line(error.message));
  return std::unexpected(error);
}

std::uint16_t low16(std::int32_t value) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

tty::ProcessLaunch local_launch_from(const LocalShellRecord& record) {
  tty::ProcessLaunch launch;
  launch.command = record.command;
  if (record.args && record.args->is_array()) {
    std::vector<std::string> args;
    bool all_texts = true;
    for (const auto& element : *record.args) {
      if (!element.is_string()) {
        all_texts = false;
        break;
      }
      args.push_back(element.get<std::string>());
    }
    if (all_texts) launch.args = std::move(args);
  }
  if (record.env && record.env->is_object()) {
    std::map<std::string, std::string> env;
    bool all_texts = true;
    for (auto it = record.env->begin(); it != record.env->end(); ++it) {
      if (!it.value().is_string()) {
        all_texts = false;
        break;
      }
      env[it.key()] = it.value().get<std::string>();
    }
    if (all_texts) launch.env = std::move(env);
  }
  launch.cwd = record.cwd;
  return launch;
}

tty::ScriptSources script_sources_below(const std::filesystem::path& base) {
  const auto dir = base / "script" / "com_script";
  return tty::ScriptSources{dir / std::string(tty::kScriptVersion) / "init.sh",
                            dir / fmt::format("norvik_comscript_{}.tar.gz", tty::kScriptVersion)};
}

TerminalService::TerminalService(std::shared_ptr<tty::ShellManager> shells,
                                 std::shared_ptr<tty::ConnectionManager> connections, TerminalLookups lookups,
                                 std::shared_ptr<const tty::EventEmitter> emit, tty::WorkerStarter start_worker)
    : shells_(std::move(shells)),
      connections_(std::move(connections)),
      lookups_(std::move(lookups)),
      emit_(std::move(emit)),
      start_worker_(std::move(start_worker)) {}

tty::ScriptSources TerminalService::script_sources() const {
  if (lookups_.resource_dir) {
    if (auto dir = lookups_.resource_dir()) return script_sources_below(*dir);
  }
  auto beside = utils::dirs::portable_app_dir();
  if (!beside) return tty::ScriptSources{std::unexpected(beside.error()), std::unexpected(beside.error())};
  return script_sources_below(*beside);
}

utils::Result<void> TerminalService::install(const tty::ChannelToken& token, std::shared_ptr<tty::Shell> shell,
                                             bool ssh) {
  const bool report_failures = shell->kind() == tty::ShellKind::Docker;
  auto replaced = shells_->register_shell(token, shell);
  shell->attach_sink(tty::ShellEventSink(token, emit_));
  // The terminal that had this tab before (a failed tab opened again) must stop writing into it
  // and give back its share of a pooled connection; the new one has already taken its own, so a
  // shared connection never drops to zero on the way.
  if (replaced && replaced != shell) tty::retire_shell(*replaced);

  auto started = ssh ? tty::spawn_ssh_shell_worker(std::static_pointer_cast<tty::SshShell>(shell), start_worker_)
                     : tty::spawn_shell_worker(shell, start_worker_, report_failures);
  if (started) return {};
  // Never leave a registered terminal without a run.
  shells_->unregister_if(token, shell.get());
  shell->release_connection();
  return logged(utils::Error(tty::worker_start_failure_text(started.error().message)));
}

utils::Result<void> TerminalService::open_ssh(const module::InitSshConnectDto& request, const tty::ChannelToken& token) {
  const std::string session_id = request.session_id;
  if (!lookups_.ssh_records) return logged(utils::Error(std::string(service::ssh::kSessionMissingText)));
  auto built = service::ssh::build_reusable_connect_params(*lookups_.ssh_records, request);
  if (!built) return logged(built.error());
  auto param = &built->param;

  if (!lookups_.ssh_script_switches) return utils::fail(std::string(kSshParamsNotFoundText));
  auto switches = lookups_.ssh_script_switches(session_id);
  if (!switches) return logged(switches.error());
  if (!*switches) return utils::fail(std::string(kSshParamsNotFoundText));

  // The key comes from the resolved parameters (the route actually used, with every hop's user),
  // so a tab is only ever handed a connection made the same way for the same user.
  auto& pool = connections_->ssh_connections;
  const std::string key = tty::ssh_connection_key(*param);
  utils::Result<tty::ConnectionLease> lease = utils::fail(std::string());
  if (!built->missing_secret) {
    lease = pool.lease(key, *param);
  } else if (auto live = param->reuse_session ? pool.lease_live(key) : std::nullopt) {
    // The page sent no secrets because it found the connection pooled; joining it needs none.
    lease = std::move(*live);
  } else {
    lease = utils::fail(*built->missing_secret);
  }
  if (!lease) return logged(lease.error());

  tty::SshShellOptions options;
  options.init_shell_enabled = (*switches)->init_shell_enabled;
  options.monitor_enabled = (*switches)->monitor_enabled;
  if (options.init_shell_enabled || options.monitor_enabled) options.scripts = script_sources();
  options.monitor = lookups_.monitor;
  auto shell = std::make_shared<tty::SshShell>(std::move(*param), std::move(*lease), token, std::move(options));
  return install(token, std::move(shell), true);
}

utils::Result<void> TerminalService::open_telnet(const InitTelnetConnectDto& request, const tty::ChannelToken& token) {
  if (!lookups_.telnet_session)
    return logged(utils::Error(fmt::format("telnet session[{}]不存在", request.session_id)));
  auto target = lookups_.telnet_session(request.session_id);
  if (!target) return logged(target.error());

  tty::TelnetTerminalConfig config;
  config.host = target->host;
  config.port = target->port;
  config.proxy = request.proxy_type;
  config.connect_timeout = tty::kTelnetConnectTimeout;
  config.tty_size = request.tty_size;
  auto records = lookups_.ssh_records;
  tty::JumpHostParamsBuilder jump_host = [records](const std::string& session_id) -> utils::Result<module::SshParam> {
    if (!records) return utils::fail(std::string(service::ssh::kSessionMissingText));
    return service::ssh::build_ssh_connect_params_for_session(*records, session_id);
  };
  auto shell = std::make_shared<tty::TelnetRemoteShell>(std::move(config), token, std::move(jump_host));
  return install(token, std::move(shell), false);
}

utils::Result<void> TerminalService::open_local(const InitConnectDto& request, const tty::ChannelToken& token) {
  if (!lookups_.local_shell_session) return logged(utils::Error(std::string(kLocalShellNotFoundText)));
  auto record = lookups_.local_shell_session(request.session_id);
  if (!record) return logged(record.error());
  if (!*record) return logged(utils::Error(std::string(kLocalShellNotFoundText)));
  auto shell = std::make_shared<tty::LocalShell>(local_launch_from(**record), request.tty_size, token);
  return install(token, std::move(shell), false);
}

utils::Result<void> TerminalService::open_docker(const InitDockerShellConnectDto& request,
                                                 const tty::ChannelToken& token) {
  auto connection = connections_->docker_connections.connection_manager_get(request.connection_key);
  if (!connection) return logged(utils::Error(std::string(kDockerShellMissingText)));
  // `command` is read and not used: the container shell always runs bash.
  auto shell = std::make_shared<tty::DockerShell>(std::move(connection), request.container_id, token);
  return install(token, std::move(shell), false);
}

utils::Result<void> TerminalService::write(const tty::ChannelToken& token, std::vector<std::uint8_t> data) {
  auto written = shells_->write(token, std::string(data.begin(), data.end()));
  if (!written) return logged(written.error());
  return {};
}

utils::Result<void> TerminalService::resize(const tty::ChannelToken& token, const module::TtySize& size) {
  auto resized = shells_->resize(token, low16(size.rows), low16(size.cols));
  if (!resized) return logged(resized.error());
  return {};
}

void TerminalService::set_broadcast(bool enable) { shells_->set_broadcast(enable); }

void TerminalService::close(const tty::ChannelToken& token) { shells_->close_shell(token); }

void TerminalService::close_all() { shells_->close_all_shells(); }

}  // namespace service
