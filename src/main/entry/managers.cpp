// The managed state every command may receive: registered once each, in this order.
#include "main/entry/run_app.hpp"

namespace entry {

void manage_state(shell::Builder& builder) {
  (void)builder;
}

}  // namespace entry
