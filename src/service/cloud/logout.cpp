#include "service/cloud/logout.hpp"

#include "entity/entities/base_setup.hpp"
#include "entity/entities/config.hpp"
#include "entity/entities/docker_session.hpp"
#include "entity/entities/env_var.hpp"
#include "entity/entities/file_favorites.hpp"
#include "entity/entities/group.hpp"
#include "entity/entities/history_cmd.hpp"
#include "entity/entities/local_shell_session.hpp"
#include "entity/entities/login_credentials.hpp"
#include "entity/entities/port_forwarding.hpp"
#include "entity/entities/rdp_session.hpp"
#include "entity/entities/session.hpp"
#include "entity/entities/shortcut_cmd.hpp"
#include "entity/entities/shortcut_cmd_group.hpp"
#include "entity/entities/ssh_session.hpp"
#include "entity/entities/telnet_session.hpp"
#include "service/forward/port_forwarding_service.hpp"

namespace service::server_service {

namespace {

namespace e = entity::entities;

template <class... M>
utils::Result<void> delete_all_of(utils::sqlite::Transaction& tx) {
  utils::Result<void> result;
  // In this order, stopping at the first failure.
  (void)((result = [&]() -> utils::Result<void> {
            if (auto removed = entity::delete_all<M>(tx); !removed) return std::unexpected(std::move(removed.error()));
            return {};
          }(),
          result.has_value()) && ...);
  return result;
}

}  // namespace

utils::Result<void> logout(const db::Handle& db, ConfigService& config, tty::ShellManager& shells) {
  auto defaults = config.parse_defaults();
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  {
    // Taken before the transaction, as the synchronisation merge does, so the two never interleave.
    auto held = config.lock_row();
    auto done = db.in_transaction([&](utils::sqlite::Transaction& tx) -> utils::Result<void> {
      auto deleted =
          delete_all_of<e::base_setup::Model, e::config::Model, e::group::Model, e::login_credentials::Model,
                        e::session::Model, e::ssh_session::Model, e::env_var::Model, e::shortcut_cmd::Model,
                        e::shortcut_cmd_group::Model, e::file_favorites::Model, e::telnet_session::Model,
                        e::docker_session::Model, e::rdp_session::Model, e::local_shell_session::Model,
                        e::port_forwarding::Model, e::history_cmd::Model>(tx);
      if (!deleted) return deleted;
      // Inside the same transaction: a failure here must not leave the settings row missing.
      return config.load_default_config_in(tx, *defaults, held);
    });
    if (!done) return done;
  }
  // Only once the data is gone: a failed logout leaves the terminals open.
  shells.close_all_shells();
  stop_all_port_forwards();
  return {};
}

}  // namespace service::server_service
