#pragma once
// Single remote commands on exec channels, and the command lines built here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/connection.hpp"
#include "core/ssh/shared_client.hpp"
#include "utils/error.hpp"

namespace core::ssh {

// A remote command started by a periodic UI poll gets this long.
inline constexpr std::chrono::seconds kPollCommandLimit{30};

// Runs `command` on `channel` (a session channel that carried no request yet), collects standard
// output and standard error as bytes in arrival order and decodes them once, lossily. Exit status
// 0 gives the output (absent when nothing was printed); anything else fails with
// "Command exited with status: {status} errMsg: {output}" in optional form (None / Some(2) /
// Some("text")). The channel is closed at the end.
utils::Result<std::optional<std::string>> exec_remote_command(SshChannel& channel, std::string_view command,
                                                              std::optional<Deadline> deadline = std::nullopt);

// The same run, but the output comes back as the bytes the server sent, for callers that must use
// what is not UTF-8 (a file name). The failure texts are the decoded ones above.
utils::Result<std::optional<std::string>> exec_remote_command_bytes(SshChannel& channel, std::string_view command,
                                                                    std::optional<Deadline> deadline = std::nullopt);

// Opens a fresh session channel on `connection` and runs `command` on it.
utils::Result<std::optional<std::string>> exec_on(SshConnection& connection, std::string_view command,
                                                  std::optional<Deadline> deadline = std::nullopt);

// "test -f   '<path>' && echo exists || echo not exists" (-d for a directory).
utils::Result<bool> remote_path_exists(SshChannel& channel, std::string_view path, bool is_dir,
                                       std::optional<Deadline> deadline = std::nullopt);

// tar xzf '<archive>' -C '<dir>' [--transform='<expr>'] [-- '<member>' …] on a channel of its own,
// opened on `connection` (which the caller holds). With members, only those are extracted.
utils::Result<void> remote_extract_tar_gz(SshConnection& connection, std::string_view archive,
                                          std::string_view target_dir, std::optional<std::string> transform,
                                          const std::vector<std::string>& members = {});

// chmod [-R ]<mode> '<path>', the mode from the permission words ("read", "write", "exec") of the
// three classes.
std::string build_chmod_command(const std::vector<std::string>& owner, const std::vector<std::string>& group,
                                const std::vector<std::string>& other, bool recursive, std::string_view path);

// The optional-value form of a text in error messages: Some("…") with \" \\ \n \r \t \0 escaped
// and other invisible characters as \u{hex}; None when absent.
std::string optional_text_form(const std::optional<std::string>& text);
void append_escaped(std::string& out, std::string_view text);

}  // namespace core::ssh
