// The managed state every command may receive: registered once each, in this order, empty.
#include "main/entry/run_app.hpp"

namespace entry {

void manage_state(shell::Builder& builder, const Managers& managers) {
  builder.manage("ShellManager", managers.shells);
  // SftpManager goes here, between the two, once the SFTP area provides it.
  builder.manage("ConnectionManager", managers.connections);
}

}  // namespace entry
