#pragma once
// Connect parameters from what the UI sends and what is stored: stored secrets are decrypted here,
// and jump hosts are resolved hop by hop (at most 16).
#include <optional>
#include <string>

#include "module/dto/ssh_param.hpp"
#include "module/dto/ssh_param_json.hpp"
#include "service/session/ssh_record_source.hpp"
#include "utils/error.hpp"

namespace service::ssh {

inline constexpr std::string_view kSessionMissingText = "当前会话不存在";
inline constexpr std::string_view kPrivateKeyMissingText = "privateKey为空";
inline constexpr std::string_view kSetPasswordText = "请设置密码";
inline constexpr std::string_view kJumpParamMissingText = "Jump host param missing in request";
inline constexpr std::string_view kPasswordUndecryptableText = "Stored password cannot be decrypted";
inline constexpr std::string_view kKeyUndecryptableText = "Private key cannot be decrypted";
inline constexpr std::string_view kUsernameMissingText = "Username is missing";
inline constexpr std::string_view kCredentialMissingText = "凭证不存在";
inline constexpr std::string_view kChainLoopText = "jump host chain contains a loop";
inline constexpr std::string_view kCredentialUnresolvedText = "Login credential could not be resolved";

// The parameters of the session a terminal or SFTP panel opens. A key the request lacks is the
// stored one.
utils::Result<module::SshParam> build_connect_params(SshRecordSource& source, const module::InitSshConnectDto& request);

// The same for a terminal that may join a pooled connection, which needs no secrets: a secret that
// is neither in the request nor stored (a jump host's password, a key) does not fail the build but
// is left out, and `missing_secret` holds the text a new connection fails with.
struct ReusableConnectParams {
  module::SshParam param;
  std::optional<std::string> missing_secret;
};
utils::Result<ReusableConnectParams> build_reusable_connect_params(SshRecordSource& source,
                                                                   const module::InitSshConnectDto& request);

// One jump host's parameters from its request-form payload; callers pass the zero size.
utils::Result<module::SshParam> build_ssh_connect_params(SshRecordSource& source, const module::JumpHostParam& jump,
                                                         module::TtySize size = {});

// A request-form route resolved (jump hosts built from their stored sessions).
utils::Result<module::ResolvedProxyType> convert_proxy_type(SshRecordSource& source,
                                                           const module::RequestProxyType& route);

// The session form's test: nothing is stored, `reuse_session` is false.
utils::Result<module::SshParam> build_test_connect_params(SshRecordSource& source,
                                                          const module::InitTestConnectSshConnectDto& request);

// A stored session as a jump host by its id alone (Telnet's jump host): stored secrets, stored
// route, recursing on the stored jump host; a session met twice fails.
utils::Result<module::SshParam> build_ssh_connect_params_for_session(SshRecordSource& source,
                                                                     const std::string& session_id);

}  // namespace service::ssh
