#pragma once
// What the transport chain hands to the next layer: an owned, connected fd ready for the target
// protocol's first byte, plus whatever must live as long as the fd does (for a jump tunnel, the
// hop's connection and the pump that carries the tunnel).
#include <memory>
#include <string>

#include "core/proxy/unique_fd.hpp"

namespace core::proxy {

struct Stream {
  UniqueFd fd;
  // Bytes that arrived past a proxy's reply. Our drivers read proxy replies with MSG_PEEK and
  // consume exactly the reply, so this stays empty for them; a layer that gets bytes here must
  // deliver them before anything read from `fd`.
  std::string leftover;
  std::shared_ptr<void> hold;
};

}  // namespace core::proxy
