#include "migration/migrator.hpp"

#include "migration/list.hpp"

namespace migration {

// The order in which databases in the field received these migrations. It is not the order of the
// names: entries 1-9 share a prefix, 13/14 and 28/29 run against their alphabetical order, 34
// follows 33, 36-37 precede 38-41, and the nine-digit dates sit between eight-digit ones.
std::vector<Migration> Migrator::migrations() {
  std::vector<Migration> list;
  list.reserve(46);
  list.push_back(m20220101_000001_create_ssh_session());                 // 1
  list.push_back(m20220101_000001_create_group());                       // 2
  list.push_back(m20220101_000001_create_session());                     // 3
  list.push_back(m20220101_000001_create_shortcut_cmd());                // 4
  list.push_back(m20220101_000001_create_shortcut_cmd_group());          // 5
  list.push_back(m20220101_000001_create_config());                      // 6
  list.push_back(m20220101_000001_create_login_credentials());           // 7
  list.push_back(m20220101_000001_create_base_setup());                  // 8
  list.push_back(m20220101_000001_create_env_var());                     // 9
  list.push_back(m20220101_000002_alert_config());                       // 10
  list.push_back(m20240101_000001_create_history_cmd());                 // 11
  list.push_back(m20240101_000001_create_history_cmd_idx());             // 12
  list.push_back(m20240101_000001_create_history_cmd_type_idx());        // 13
  list.push_back(m20240101_000001_create_history_cmd_session_id_idx());  // 14
  list.push_back(m202407025_000001_alert_ssh_session());                 // 15
  list.push_back(m202407030_000001_alert_login_credentials());           // 16
  list.push_back(m20240828_000001_alert_config());                       // 17
  list.push_back(m20240906_000001_alert_config());                       // 18
  list.push_back(m20241220_000001_alert_base_setup());                   // 19
  list.push_back(m20241221_000001_alert_base_setup());                   // 20
  list.push_back(m20241221_000002_alert_base_setup());                   // 21
  list.push_back(m20241221_000003_alert_base_setup());                   // 22
  list.push_back(m20241221_000004_alert_base_setup());                   // 23
  list.push_back(m20241221_000005_alert_base_setup());                   // 24
  list.push_back(m20250101_000001_create_cmd());                         // 25
  list.push_back(m20250101_000002_create_deletion_log());                // 26
  list.push_back(m20250101_000004_create_port_forwarding());             // 27
  list.push_back(m20250317_000001_alert_session());                      // 28
  list.push_back(m20250317_000001_alert_env());                          // 29
  list.push_back(m20250317_000001_alert_shortcut_cmd());                 // 30
  list.push_back(m20250324_000001_create_file_favorites());              // 31
  list.push_back(m20250622_000001_alert_base_setup());                   // 32
  list.push_back(m20250622_000002_alert_base_setup());                   // 33
  list.push_back(m20250622_000001_alert_config());                       // 34
  list.push_back(m202509018_000001_alert_ssh_session());                 // 35
  list.push_back(m20251107_000001_alert_ssh_session());                  // 36
  list.push_back(m20251107_000002_alert_ssh_session());                  // 37
  list.push_back(m20250929_000001_create_local_shell_session());         // 38
  list.push_back(m20251013_000001_create_docker_session());              // 39
  list.push_back(m20251022_000001_alert_session());                      // 40
  list.push_back(m20251022_000002_alert_session());                      // 41
  list.push_back(m20251112_000001_create_telnet_session());              // 42
  list.push_back(m20251226_000001_alert_ssh_session());                  // 43
  list.push_back(m20251226_000002_alert_ssh_session());                  // 44
  list.push_back(m20260105_000001_alert_telnet_session());               // 45
  list.push_back(m20260113_000001_create_rdp_session());                 // 46
  return list;
}

}  // namespace migration
