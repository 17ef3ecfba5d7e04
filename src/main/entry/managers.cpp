// The managed state every command may receive: registered once each, in this order, empty.
#include "main/entry/run_app.hpp"

namespace entry {

void manage_state(shell::Builder& builder, const Managers& managers) {
  builder.manage("ShellManager", managers.shells);
  builder.manage("SftpManager", managers.sftp);
  builder.manage("ConnectionManager", managers.connections);
}

}  // namespace entry
