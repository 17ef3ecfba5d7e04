#include "service/session/connect_params.hpp"

#include <set>

#include "build_settings.hpp"
#include "utils/aes_utils.hpp"

namespace service::ssh {

namespace {

using module::AuthType;
using JumpBox = module::ProxyJumpHost<module::Box<module::SshParam>>;

utils::Result<std::string> decrypt_password(const std::string& token) {
  auto plain = utils::aes_decrypt_text(build_settings::kSessionSecretKey, token);
  if (!plain) return utils::fail(std::string(kPasswordUndecryptableText));
  return *plain;
}

// An encrypted PrivateKey JSON text, decrypted and read; a typed passphrase wins over the stored one.
utils::Result<module::PrivateKey> decrypt_key(const std::string& token, const std::optional<std::string>& passphrase) {
  auto plain = utils::aes_decrypt_text(build_settings::kSessionSecretKey, token);
  if (!plain) return utils::fail(std::string(kKeyUndecryptableText));
  auto key = module::parse_private_key_json(*plain);
  if (!key) return utils::fail(key.error());
  if (passphrase) key->passphrase = *passphrase;
  return *key;
}

utils::Result<AuthType> auth_type_of(std::int32_t code) {
  auto type = module::auth_type_from_i32(code);
  if (!type) return std::unexpected(type.error());
  return *type;
}

utils::Result<StoredSshConnectParams> load(SshRecordSource& source, const std::string& session_id) {
  auto record = source.get_ssh_connect_params(session_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return utils::fail(std::string(kSessionMissingText));
  return std::move(**record);
}

// Where a secret that is neither typed nor stored is noted instead of failing the build: a tab
// that finds its connection pooled needs none. Null: the build fails at once, as a new
// connection would.
using MissingSecret = std::optional<std::string>*;

utils::Result<void> missing_secret(std::string_view text, MissingSecret missing) {
  if (!missing) return utils::fail(std::string(text));
  if (!*missing) *missing = std::string(text);
  return {};
}

// Password or key of a session, by its kind. `typed_*` come from the request; what the request
// lacks comes from the stored record (the page sends no secrets when it expects a pooled
// connection). A jump host has no empty-password fallback.
struct Secrets {
  std::optional<std::string> pwd;
  std::optional<module::PrivateKey> key;
};
utils::Result<Secrets> secrets_for(AuthType type, const StoredSshConnectParams& record,
                                   const std::optional<std::string>& typed_pwd,
                                   const std::optional<std::string>& typed_key,
                                   const std::optional<std::string>& typed_passphrase, bool jump_host,
                                   MissingSecret missing) {
  Secrets s;
  switch (type) {
    case AuthType::Pwd:
    case AuthType::KeyboardInteractive:
      if (typed_pwd) {
        s.pwd = *typed_pwd;
      } else if (record.pwd) {
        auto plain = decrypt_password(*record.pwd);
        if (!plain) return std::unexpected(plain.error());
        s.pwd = std::move(*plain);
      } else if (jump_host) {
        if (auto noted = missing_secret(kSetPasswordText, missing); !noted) return std::unexpected(noted.error());
      } else {
        s.pwd = std::string();
      }
      return s;
    case AuthType::PublicKey: {
      const auto& token = typed_key ? typed_key : record.private_key;
      if (!token) {
        if (auto noted = missing_secret(kPrivateKeyMissingText, missing); !noted) return std::unexpected(noted.error());
        return s;
      }
      auto key = decrypt_key(*token, typed_passphrase);
      if (!key) return std::unexpected(key.error());
      s.key = std::move(*key);
      return s;
    }
    case AuthType::LOGIN_CREDENTIALS:
      // The record source applies the credential; one that is still unresolved cannot log in.
      return utils::fail(std::string(kCredentialUnresolvedText));
  }
  return s;
}

utils::Result<module::ResolvedProxyType> stored_plain_route(const module::StoredProxyType& stored) {
  if (auto* s = std::get_if<module::ProxySocks5>(&stored)) return module::ResolvedProxyType(*s);
  if (auto* h = std::get_if<module::ProxyHttp>(&stored)) return module::ResolvedProxyType(*h);
  return module::ResolvedProxyType(module::ProxyNone{});
}

// What a stored session gives its parameters, whatever it is opened as; the caller adds what
// only its use needs (the tab's channel and size, the login shell). `record.username` is set.
module::SshParam stored_param(const StoredSshConnectParams& record, AuthType type, Secrets secrets,
                              module::ResolvedProxyType route) {
  module::SshParam p;
  p.username = *record.username;
  p.pwd = std::move(secrets.pwd);
  p.private_key = std::move(secrets.key);
  p.auth_type = type;
  p.proxy_type = std::move(route);
  p.ip = record.ip;
  p.port = record.port;
  p.keepalive_interval = record.keepalive_interval;
  p.inactivity_timeout = record.inactivity_timeout;
  p.keepalive_max = record.keepalive_max;
  p.x11 = record.x11;
  p.reuse_session = record.reuse_session.value_or(true);
  return p;
}

utils::Result<module::SshParam> build_jump(SshRecordSource& source, const module::JumpHostParam& jump,
                                           module::TtySize size, std::size_t depth, MissingSecret missing);

utils::Result<module::ResolvedProxyType> convert(SshRecordSource& source, const module::RequestProxyType& route,
                                                 std::size_t depth, MissingSecret missing) {
  if (auto* s = std::get_if<module::ProxySocks5>(&route)) return module::ResolvedProxyType(*s);
  if (auto* h = std::get_if<module::ProxyHttp>(&route)) return module::ResolvedProxyType(*h);
  if (auto* j = std::get_if<module::ProxyJumpHost<module::Box<module::JumpHostParam>>>(&route)) {
    if (depth >= module::kMaxJumpHops) return utils::fail(std::string(module::kJumpChainTooLongText));
    auto hop = build_jump(source, *j->param, {}, depth + 1, missing);
    if (!hop) return std::unexpected(hop.error());
    return module::ResolvedProxyType(JumpBox{module::Box<module::SshParam>(std::move(*hop))});
  }
  return module::ResolvedProxyType(module::ProxyNone{});
}

utils::Result<module::SshParam> build_jump(SshRecordSource& source, const module::JumpHostParam& jump,
                                           module::TtySize size, std::size_t depth, MissingSecret missing) {
  auto record = load(source, jump.session_id);
  if (!record) return std::unexpected(record.error());
  auto type = auth_type_of(record->auth_type);
  if (!type) return std::unexpected(type.error());
  auto secrets = secrets_for(*type, *record, jump.pwd, jump.private_key, jump.passphrase, true, missing);
  if (!secrets) return std::unexpected(secrets.error());
  auto route = convert(source, jump.proxy_type, depth, missing);
  if (!route) return std::unexpected(route.error());
  if (!record->username) return utils::fail(std::string(kUsernameMissingText));
  module::SshParam p = stored_param(*record, *type, std::move(*secrets), std::move(*route));
  p.channel_id = jump.channel_id;
  p.tty_size = size;
  return p;
}

utils::Result<module::SshParam> build_for_session(SshRecordSource& source, const std::string& session_id,
                                                  std::set<std::string>& seen) {
  if (!seen.insert(session_id).second) return utils::fail(std::string(kChainLoopText));
  if (seen.size() > module::kMaxJumpHops + 1) return utils::fail(std::string(module::kJumpChainTooLongText));
  auto record = load(source, session_id);
  if (!record) return std::unexpected(record.error());
  auto type = auth_type_of(record->auth_type);
  if (!type) return std::unexpected(type.error());
  auto secrets = secrets_for(*type, *record, std::nullopt, std::nullopt, std::nullopt, true, nullptr);
  if (!secrets) return std::unexpected(secrets.error());
  module::ResolvedProxyType route;
  if (auto* j = std::get_if<module::ProxyJumpHost<module::JumpHostIdParam>>(&record->proxy_type)) {
    auto hop = build_for_session(source, j->param.jump_host_id, seen);
    if (!hop) return std::unexpected(hop.error());
    route = JumpBox{module::Box<module::SshParam>(std::move(*hop))};
  } else {
    auto plain = stored_plain_route(record->proxy_type);
    if (!plain) return std::unexpected(plain.error());
    route = std::move(*plain);
  }
  if (!record->username) return utils::fail(std::string(kUsernameMissingText));
  module::SshParam p = stored_param(*record, *type, std::move(*secrets), std::move(route));
  return p;
}

utils::Result<module::SshParam> build_session_params(SshRecordSource& source,
                                                     const module::InitSshConnectDto& request, MissingSecret missing) {
  auto record = load(source, request.session_id);
  if (!record) return std::unexpected(record.error());
  auto type = auth_type_of(record->auth_type);
  if (!type) return std::unexpected(type.error());
  auto secrets = secrets_for(*type, *record, request.pwd, request.private_key, request.passphrase, false, missing);
  if (!secrets) return std::unexpected(secrets.error());
  if (!record->username) return utils::fail(std::string(kUsernameMissingText));
  module::ResolvedProxyType route;
  if (std::holds_alternative<module::ProxyJumpHost<module::JumpHostIdParam>>(record->proxy_type)) {
    // The jump host is the session the request names, not the stored id.
    auto* jump = std::get_if<module::ProxyJumpHost<module::Box<module::JumpHostParam>>>(&request.proxy_type);
    if (!jump) return utils::fail(std::string(kJumpParamMissingText));
    module::JumpHostParam copy = *jump->param;
    auto hop = build_jump(source, copy, {}, 1, missing);
    if (!hop) return std::unexpected(hop.error());
    route = JumpBox{module::Box<module::SshParam>(std::move(*hop))};
  } else {
    auto plain = stored_plain_route(record->proxy_type);
    if (!plain) return std::unexpected(plain.error());
    route = std::move(*plain);
  }
  module::SshParam p = stored_param(*record, *type, std::move(*secrets), std::move(route));
  p.channel_id = request.channel_id;
  p.tty_size = request.tty_size;
  p.login_shell = record->login_shell;
  return p;
}

}  // namespace

utils::Result<module::SshParam> build_connect_params(SshRecordSource& source, const module::InitSshConnectDto& request) {
  return build_session_params(source, request, nullptr);
}

utils::Result<ReusableConnectParams> build_reusable_connect_params(SshRecordSource& source,
                                                                   const module::InitSshConnectDto& request) {
  ReusableConnectParams out;
  auto param = build_session_params(source, request, &out.missing_secret);
  if (!param) return std::unexpected(param.error());
  out.param = std::move(*param);
  return out;
}

utils::Result<module::SshParam> build_ssh_connect_params(SshRecordSource& source, const module::JumpHostParam& jump,
                                                         module::TtySize size) {
  return build_jump(source, jump, size, 1, nullptr);
}

utils::Result<module::ResolvedProxyType> convert_proxy_type(SshRecordSource& source,
                                                           const module::RequestProxyType& route) {
  return convert(source, route, 0, nullptr);
}

utils::Result<module::SshParam> build_test_connect_params(SshRecordSource& source,
                                                          const module::InitTestConnectSshConnectDto& request) {
  auto type = auth_type_of(request.auth_type);
  if (!type) return std::unexpected(type.error());
  std::optional<std::string> pwd;
  std::optional<module::PrivateKey> key;
  std::optional<std::string> username = request.username;
  switch (*type) {
    case AuthType::PublicKey: {
      if (!request.private_key) return utils::fail(std::string(kPrivateKeyMissingText));
      auto k = decrypt_key(*request.private_key, request.passphrase);
      if (!k) return std::unexpected(k.error());
      key = std::move(*k);
      break;
    }
    case AuthType::Pwd:
    case AuthType::KeyboardInteractive:
      pwd = request.pwd.value_or(std::string());
      break;
    case AuthType::LOGIN_CREDENTIALS: {
      // Tested with the credential's own method, never reported as working untried.
      if (!request.login_credentials_id) return utils::fail(std::string(kCredentialMissingText));
      auto found = source.find_login_credential(*request.login_credentials_id);
      if (!found) return std::unexpected(found.error());
      if (!*found) return utils::fail(std::string(kCredentialMissingText));
      const auto& credential = **found;
      auto inner = auth_type_of(credential.auth_type);
      if (!inner) return std::unexpected(inner.error());
      if (*inner == AuthType::LOGIN_CREDENTIALS) return utils::fail(std::string(kCredentialUnresolvedText));
      username = credential.username;
      type = inner;
      if (*inner == AuthType::PublicKey) {
        if (!credential.private_key) return utils::fail(std::string(kPrivateKeyMissingText));
        auto k = decrypt_key(*credential.private_key, request.passphrase);
        if (!k) return std::unexpected(k.error());
        key = std::move(*k);
      } else if (credential.pwd) {
        auto plain = decrypt_password(*credential.pwd);
        if (!plain) return std::unexpected(plain.error());
        pwd = std::move(*plain);
      } else {
        pwd = request.pwd.value_or(std::string());
      }
      break;
    }
  }
  if (!username) return utils::fail(std::string(kUsernameMissingText));
  auto route = convert(source, request.proxy_type, 0, nullptr);
  if (!route) return std::unexpected(route.error());
  module::SshParam p;
  p.tty_size = request.tty_size;
  p.username = *username;
  p.pwd = std::move(pwd);
  p.private_key = std::move(key);
  p.auth_type = *type;
  p.proxy_type = std::move(*route);
  p.ip = request.ip;
  p.port = request.port;
  p.keepalive_interval = request.keepalive_interval;
  p.inactivity_timeout = request.inactivity_timeout;
  p.keepalive_max = request.keepalive_max;
  p.x11 = request.x11;
  p.reuse_session = false;
  return p;
}

utils::Result<module::SshParam> build_ssh_connect_params_for_session(SshRecordSource& source,
                                                                     const std::string& session_id) {
  std::set<std::string> seen;
  return build_for_session(source, session_id, seen);
}

}  // namespace service::ssh
