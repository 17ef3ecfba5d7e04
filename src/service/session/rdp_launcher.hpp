#pragma once
// Hands a stored RDP session to a desktop client: writes the session's connection (.rdp) file and
// starts the client on it, without waiting for it.
//
// The client is one configurable program (`$NORVIK_RDP_CLIENT`, a name looked up on PATH or a
// path; `xfreerdp` by default). It gets the file as its first argument. When the session has both
// a user name and a password, it also gets "/from-stdin:force" and reads the password from its
// standard input, a pipe that receives the password and "\n" and is then closed: the password is
// never in an argument, in the file or in a log line.
//
// The file is "norvik_rdp_<session id>.rdp", 0600, in a private directory of its own launch
// ("norvik-rdp-<our pid>-XXXXXX", 0700, made with mkdtemp in the system temporary directory). A
// detached waiter removes both once the client has exited; what a crash leaves behind is
// removed at the next start.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/session/rdp_session_service_dto.hpp"
#include "utils/error.hpp"

namespace service {

inline constexpr std::string_view kRdpClientVariable = "NORVIK_RDP_CLIENT";
inline constexpr std::string_view kDefaultRdpClient = "xfreerdp";
inline constexpr std::string_view kRdpFileErrorPrefix = "Failed to write rdp file: ";
inline constexpr std::string_view kRdpStartErrorPrefix = "Failed to start mstsc: ";
// The extra argument that makes the client read the password from its standard input.
inline constexpr std::string_view kRdpPasswordFromStdin = "/from-stdin:force";
inline constexpr std::string_view kRdpDirectoryPrefix = "norvik-rdp-";

class RdpLauncher {
 public:
  virtual ~RdpLauncher() = default;

  // `password` is the clear text (none when the stored one is absent or could not be decrypted).
  // Succeeds once the client has been started.
  virtual utils::Result<void> launch(const RdpSessionVO& session, const std::optional<std::string>& password) = 0;
};

// The connection file's text: UTF-8, CR LF after every line. A CR or LF in the host or the user
// name (which would smuggle in lines of its own) fails with "Failed to write rdp file: line break
// in host or username".
utils::Result<std::string> rdp_file_text(const RdpSessionVO& session);

// Removes the launch directories in the temporary directory whose process no longer runs: the
// files of clients that outlived a crash of ours.
void remove_leftover_rdp_files();

// The launcher of this platform: the configured client program, started with posix_spawnp (no
// shell) in a session of its own and reaped by a detached thread.
class ClientRdpLauncher final : public RdpLauncher {
 public:
  utils::Result<void> launch(const RdpSessionVO& session, const std::optional<std::string>& password) override;

  // The program `$NORVIK_RDP_CLIENT` names at the time of the call, or the default client.
  static std::string client_program();

 private:
  utils::Result<std::filesystem::path> write_file(const std::string& session_id, const std::string& text);
};

}  // namespace service
