#include "core/ssh/connect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cmath>
#include <mutex>

#include "core/proxy/open_proxy_stream.hpp"
#include "core/ssh/connection_core.hpp"
#include "core/ssh/known_hosts.hpp"
#include "utils/base64.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"
#include "utils/stop_scope.hpp"

namespace core::ssh {

namespace {

constexpr std::string_view kTarget = "Norvik::core::ssh";

constexpr const char* kKeyExchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group15-sha512,diffie-hellman-group14-sha256,ext-info-c,ext-info-s,"
    "kex-strict-c-v00@openssh.com,kex-strict-s-v00@openssh.com,diffie-hellman-group14-sha1,"
    "diffie-hellman-group1-sha1";
// libssh 0.10 leaves "ssh-rsa" out unless it is named.
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* kMacs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256,"
    "hmac-sha1-etm@openssh.com,hmac-sha1";

std::string libssh_error(ssh_session session) {
  const char* text = ssh_get_error(session);
  return text && *text ? text : "SSH error";
}

// Sets SSH_OPTIONS_TIMEOUT to what is left of the budget; false when nothing is left.
bool arm_timeout(ssh_session session, Deadline deadline) {
  auto left = deadline - Clock::now();
  if (left <= std::chrono::milliseconds(0)) return false;
  long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
  long usec = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(left).count() % 1000000);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &usec);
  return true;
}

bool timed_out(Deadline deadline) { return Clock::now() + std::chrono::milliseconds(200) >= deadline; }

// Answers every prompt with the password, for at most kMaxKbdintRounds information requests.
bool keyboard_interactive(ssh_session session, const std::string& password, Deadline deadline) {
  if (!arm_timeout(session, deadline)) return false;
  int rc = ssh_userauth_kbdint(session, nullptr, nullptr);
  int rounds = 0;
  while (rc == SSH_AUTH_INFO) {
    if (++rounds > kMaxKbdintRounds) {
      utils::log::debug(kTarget, "键盘交互失败");
      return false;
    }
    utils::log::debug(kTarget, "用密码响应");
    int prompts = ssh_userauth_kbdint_getnprompts(session);
    for (int i = 0; i < prompts; ++i) ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), password.c_str());
    if (!arm_timeout(session, deadline)) return false;
    rc = ssh_userauth_kbdint(session, nullptr, nullptr);
  }
  if (rc == SSH_AUTH_SUCCESS) {
    utils::log::debug(kTarget, "键盘互动成功");
    return true;
  }
  utils::log::debug(kTarget, "键盘交互失败");
  return false;
}

utils::Result<void> auth_failed() {
  utils::log::error(kTarget, "{}", kAuthFailedText);
  return utils::fail(std::string(kAuthFailedText));
}

utils::Result<void> authenticate_password(ssh_session session, const module::SshParam& p, Deadline deadline) {
  if (!p.pwd) return utils::fail("Password is missing");
  utils::log::info(kTarget, "开始密码认证，用户名: {}", p.username);
  if (!arm_timeout(session, deadline)) return utils::fail(std::string(kHandshakeTimeoutText));
  int rc = ssh_userauth_password(session, nullptr, p.pwd->c_str());
  if (rc == SSH_AUTH_ERROR) {
    if (timed_out(deadline)) return utils::fail(std::string(kHandshakeTimeoutText));
    return utils::fail(libssh_error(session));
  }
  utils::log::debug(kTarget, "Handling AuthResult");
  if (rc == SSH_AUTH_SUCCESS) {
    utils::log::debug(kTarget, "AuthResult已经成功，无需进一步处理");
    return {};
  }
  utils::log::debug(kTarget, "初始身份验证失败，正在检查其余方法");
  int methods = ssh_userauth_list(session, nullptr);
  if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
    utils::log::debug(kTarget, "发现键盘-交互式");
    if (keyboard_interactive(session, *p.pwd, deadline)) return {};
    if (timed_out(deadline)) return utils::fail(std::string(kHandshakeTimeoutText));
  }
  return auth_failed();
}

utils::Result<void> authenticate_key(ssh_session session, const module::SshParam& p, Deadline deadline) {
  if (!p.private_key) return utils::fail("Private key is missing");
  utils::log::info(kTarget, "验证私钥");
  module::PrivateKey key_copy = *p.private_key;
  ssh_key key = nullptr;
  const char* passphrase = key_copy.passphrase ? key_copy.passphrase->c_str() : nullptr;
  if (ssh_pki_import_privkey_base64(key_copy.context.c_str(), passphrase, nullptr, nullptr, &key) != SSH_OK || !key) {
    return utils::fail("验证失败：" + describe_key_failure(key_copy.context, key_copy.passphrase.has_value()));
  }
  std::unique_ptr<std::remove_pointer_t<ssh_key>, decltype(&ssh_key_free)> owned(key, ssh_key_free);
  if (!arm_timeout(session, deadline)) return utils::fail(std::string(kHandshakeTimeoutText));
  // libssh chooses rsa-sha2-512/256 from the server's "server-sig-algs" and falls back to ssh-rsa.
  int rc = ssh_userauth_publickey(session, nullptr, key);
  if (rc == SSH_AUTH_SUCCESS) return {};
  if (rc == SSH_AUTH_ERROR) {
    if (timed_out(deadline)) return utils::fail(std::string(kHandshakeTimeoutText));
    return utils::fail(libssh_error(session));
  }
  return utils::fail("验证失败：私钥错误!");
}

utils::Result<void> handshake_and_auth(ssh_session session, const module::SshParam& p) {
  Deadline deadline = Clock::now() + kHandshakeLimit;
  arm_timeout(session, deadline);
  if (ssh_connect(session) != SSH_OK) {
    if (timed_out(deadline)) return utils::fail(std::string(kHandshakeTimeoutText));
    return utils::fail(libssh_error(session));
  }
  if (auto ok = verify_host_key(session, p.ip, p.port); !ok) return ok;
  utils::Result<void> auth;
  switch (p.auth_type) {
    case module::AuthType::Pwd:
      auth = authenticate_password(session, p, deadline);
      break;
    case module::AuthType::PublicKey:
      auth = authenticate_key(session, p, deadline);
      break;
    case module::AuthType::KeyboardInteractive:
      if (!p.pwd) {
        auth = utils::fail("Password is missing");
      } else if (!keyboard_interactive(session, *p.pwd, deadline)) {
        auth = timed_out(deadline) ? utils::fail(std::string(kHandshakeTimeoutText)) : auth_failed();
      }
      break;
    case module::AuthType::LOGIN_CREDENTIALS:
      auth = utils::fail("Login credential could not be resolved");
      break;
  }
  if (!auth) return auth;
  utils::log::info(kTarget, "会话创建成功");
  return {};
}

proxy::ProxyRoute plain_route(const module::ResolvedProxyType& route) {
  auto credentials = [](const std::optional<module::ProxyAuth>& auth) -> std::optional<proxy::ProxyCredentials> {
    if (!auth) return std::nullopt;
    return proxy::ProxyCredentials{auth->username, auth->password};
  };
  if (auto* s = std::get_if<module::ProxySocks5>(&route)) return proxy::RouteSocks5{s->host, s->port, credentials(s->auth)};
  if (auto* h = std::get_if<module::ProxyHttp>(&route)) return proxy::RouteHttp{h->host, h->port, credentials(h->auth)};
  return proxy::RouteNone{};
}

}  // namespace

bool is_intranet_host(std::string_view ip) {
  std::string text(ip);
  unsigned char v4[4];
  if (::inet_pton(AF_INET, text.c_str(), v4) == 1) {
    return v4[0] == 10 || v4[0] == 127 || (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31) ||
           (v4[0] == 192 && v4[1] == 168);
  }
  unsigned char v6[16];
  if (::inet_pton(AF_INET6, text.c_str(), v6) == 1) {
    unsigned first = (static_cast<unsigned>(v6[0]) << 8) | v6[1];
    static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return first == 0xfe80 || first == 0xfc00 || first == 0xfd00 || std::equal(v6, v6 + 16, loopback);
  }
  return false;
}

ClientProfile client_profile(const module::SshParam& param, bool tune_for_sftp, bool intranet) {
  ClientProfile p;
  if (!tune_for_sftp) {
    p.keepalive_interval = std::chrono::seconds(5);
    p.keepalive_max = 5;
  } else {
    p.compression = "none,zlib,zlib@openssh.com";
    p.window = intranet ? 2097152 : 1048576;
    p.max_packet = intranet ? 131070 : 65535;
    p.channel_buffer = intranet ? 512 : 1024;
    p.keepalive_max = 3;
  }
  if (param.keepalive_max) p.keepalive_max = *param.keepalive_max;
  if (param.keepalive_interval) p.keepalive_interval = std::chrono::milliseconds(*param.keepalive_interval);
  return p;
}

std::string describe_key_failure(std::string_view key_text, bool has_passphrase) {
  bool encrypted = false;
  if (key_text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
      key_text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) {
    encrypted = true;
  } else if (auto begin = key_text.find("-----BEGIN OPENSSH PRIVATE KEY-----"); begin != std::string_view::npos) {
    // The OpenSSH container names its cipher right after the magic: "none" when not encrypted.
    auto body_start = key_text.find('\n', begin);
    auto body_end = key_text.find("-----END OPENSSH PRIVATE KEY-----");
    if (body_start != std::string_view::npos && body_end != std::string_view::npos && body_end > body_start) {
      std::string b64;
      for (char c : key_text.substr(body_start, body_end - body_start))
        if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
      if (auto bytes = utils::base64_decode_strict(b64)) {
        static constexpr std::string_view magic("openssh-key-v1\0", 15);
        if (bytes->size() >= magic.size() + 4 &&
            std::string_view(reinterpret_cast<const char*>(bytes->data()), magic.size()) == magic) {
          const unsigned char* q = bytes->data() + magic.size();
          std::size_t len = (std::size_t(q[0]) << 24) | (std::size_t(q[1]) << 16) | (std::size_t(q[2]) << 8) | q[3];
          if (magic.size() + 4 + len <= bytes->size()) {
            std::string_view cipher(reinterpret_cast<const char*>(q + 4), len);
            encrypted = cipher != "none";
          }
        }
      }
    }
  }
  if (!encrypted) return "invalid private key format";
  return has_passphrase ? "wrong passphrase" : "the private key is encrypted and needs a passphrase";
}

utils::Result<std::shared_ptr<SshConnection>> connect_ssh(const module::SshParam& param, bool tune_for_sftp,
                                                          std::stop_token stop) {
  // Without a stop of its own, a connect ends with the work of its thread (a command that is still
  // connecting when the application quits must not hold the quit until its limits run out).
  if (!stop.stop_possible()) stop = utils::current_stop();
  detail::init_libssh_on_this_thread();
  if (module::jump_depth(param.proxy_type) > module::kMaxJumpHops)
    return utils::fail(std::string(module::kJumpChainTooLongText));
  bool intranet = is_intranet_host(param.ip);
  utils::log::info(kTarget, "启用内网 {}", intranet);
  ClientProfile profile = client_profile(param, tune_for_sftp, intranet);

  proxy::ProxyRoute route = plain_route(param.proxy_type);
  if (auto* jump = std::get_if<module::ProxyJumpHost<module::Box<module::SshParam>>>(&param.proxy_type)) {
    auto hop = connect_ssh(*jump->param, tune_for_sftp, stop);
    if (!hop) return std::unexpected(hop.error());
    route = proxy::RouteJumpHost{std::move(*hop)};
  }
  auto stream = proxy::open_proxy_stream(route, param.ip, param.port, stop);
  if (!stream) return std::unexpected(stream.error());
  route = proxy::RouteNone{};  // the stream holds the hop from here on

  detail::SessionPtr session(ssh_new());
  if (!session) return utils::fail("cannot create an SSH session");
  ssh_session s = session.get();
  int fd = stream->fd.get();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on a socketpair
  // HOST and PORT are the hop's own address: they are also its known-hosts key.
  ssh_options_set(s, SSH_OPTIONS_HOST, param.ip.c_str());
  unsigned port = param.port;
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, param.username.c_str());
  bool process_config = false;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
  ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange);
  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, kHostKeys);
  ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kHostKeys);
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
  ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
  ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, kMacs);
  ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, kMacs);
  ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, profile.compression.c_str());
  ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, profile.compression.c_str());
  std::uint64_t rekey_data = 1073741824ULL;
  ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_data);
  std::uint32_t rekey_time = 3600;  // seconds
  ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_time);
  if (auto ok = configure_known_hosts(s); !ok) return std::unexpected(ok.error());
  // The connection closes this fd when it ends (see teardown.cpp).
  socket_t raw_fd = stream->fd.release();
  ssh_options_set(s, SSH_OPTIONS_FD, &raw_fd);

  ConnectionSettings settings;
  settings.host = param.ip;
  settings.port = param.port;
  settings.channel_buffer = profile.channel_buffer;
  settings.window = profile.window;
  settings.keepalive_interval = profile.keepalive_interval;
  settings.keepalive_max = profile.keepalive_max;

  // A stop during the blocking handshake ends it by shutting the socket down.
  std::stop_callback on_stop(stop, [raw_fd] { ::shutdown(raw_fd, SHUT_RDWR); });
  module::SshParam copy = param;
  return detail::ConnectionCore::start(std::move(session), std::move(settings), std::move(stream->hold),
                                       [copy = std::move(copy)](ssh_session sess) { return handshake_and_auth(sess, copy); });
}

utils::Result<std::shared_ptr<SshConnection>> connect_ssh(const module::SshParam& param) {
  return connect_ssh(param, false, {});
}

std::future<utils::Result<std::shared_ptr<SshConnection>>> connect_boxed(const module::SshParam& param,
                                                                         bool tune_for_sftp, std::stop_token stop) {
  // The caller's thread's stop, not the runtime thread's that runs the connect.
  if (!stop.stop_possible()) stop = utils::current_stop();
  auto task = std::make_shared<std::packaged_task<utils::Result<std::shared_ptr<SshConnection>>()>>(
      [param, tune_for_sftp, stop] { return connect_ssh(param, tune_for_sftp, stop); });
  auto future = task->get_future();
  utils::runtime::post([task] { (*task)(); });
  return future;
}

}  // namespace core::ssh
