#pragma once
// Relations that need the models at both ends: the session node's enumeration (its group and the
// detail tables that point back to it) and the shortcut command's link rows.
//
// Each has-many relation is the reverse of the other table's belongs-to with one action, cascade,
// recorded as its on-delete action. The actions describe; the database acts only through the
// foreign key of `port_forwarding`, and a delete of a `session` row through the model is one DELETE.
#include <array>
#include <cstdint>

#include "entity/entities/docker_session.hpp"
#include "entity/entities/group.hpp"
#include "entity/entities/local_shell_session.hpp"
#include "entity/entities/port_forwarding.hpp"
#include "entity/entities/rdp_session.hpp"
#include "entity/entities/session.hpp"
#include "entity/entities/shortcut_cmd.hpp"
#include "entity/entities/shortcut_cmd_group.hpp"
#include "entity/entities/ssh_session.hpp"
#include "entity/entities/telnet_session.hpp"
#include "entity/frame/relation.hpp"

namespace entity::entities::session {

// The session node's relations, in enumeration order.
enum class SessionRelation : std::uint8_t {
  Group = 1,
  SshSession,
  DockerSession,
  TelnetSession,
  LocalShellSession,
  PortForwarding,
  RdpSession,
};

// The relations that joined selects go along (1, 2, 3, 4 and 7; the local-shell and
// port-forwarding relations serve no join).
namespace joins {
inline constexpr auto group = belongs_to_group;
inline constexpr auto ssh_session = ssh_session::belongs_to_session.reversed(Action::Cascade);
inline constexpr auto docker_session = docker_session::belongs_to_session.reversed(Action::Cascade);
inline constexpr auto telnet_session = telnet_session::belongs_to_session.reversed(Action::Cascade);
inline constexpr auto rdp_session = rdp_session::belongs_to_session.reversed(Action::Cascade);
}  // namespace joins

constexpr RelationDef relation_def(SessionRelation relation) {
  switch (relation) {
    case SessionRelation::Group:
      return joins::group.def();
    case SessionRelation::SshSession:
      return joins::ssh_session.def();
    case SessionRelation::DockerSession:
      return joins::docker_session.def();
    case SessionRelation::TelnetSession:
      return joins::telnet_session.def();
    case SessionRelation::LocalShellSession:
      return local_shell_session::belongs_to_session.reversed(Action::Cascade).def();
    case SessionRelation::PortForwarding:
      return port_forwarding::belongs_to_session.reversed(Action::Cascade).def();
    case SessionRelation::RdpSession:
      return joins::rdp_session.def();
  }
  return joins::group.def();
}

inline constexpr std::array<SessionRelation, 7> kRelations{
    SessionRelation::Group,
    SessionRelation::SshSession,
    SessionRelation::DockerSession,
    SessionRelation::TelnetSession,
    SessionRelation::LocalShellSession,
    SessionRelation::PortForwarding,
    SessionRelation::RdpSession,
};

}  // namespace entity::entities::session

namespace entity::entities::shortcut_cmd {

// A command has many link rows (no actions).
inline constexpr auto has_many_groups = shortcut_cmd_group::belongs_to_shortcut_cmd.reversed();

}  // namespace entity::entities::shortcut_cmd
