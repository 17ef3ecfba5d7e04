#pragma once
// One factory per migration, each defined in the file of the same name. Only the list
// (Migrator::migrations) decides their order.
#include "migration/migration.hpp"

namespace migration {

Migration m20220101_000001_create_ssh_session();
Migration m20220101_000001_create_group();
Migration m20220101_000001_create_session();
Migration m20220101_000001_create_shortcut_cmd();
Migration m20220101_000001_create_shortcut_cmd_group();
Migration m20220101_000001_create_config();
Migration m20220101_000001_create_login_credentials();
Migration m20220101_000001_create_base_setup();
Migration m20220101_000001_create_env_var();
Migration m20220101_000002_alert_config();
Migration m20240101_000001_create_history_cmd();
Migration m20240101_000001_create_history_cmd_idx();
Migration m20240101_000001_create_history_cmd_type_idx();
Migration m20240101_000001_create_history_cmd_session_id_idx();
Migration m202407025_000001_alert_ssh_session();
Migration m202407030_000001_alert_login_credentials();
Migration m20240828_000001_alert_config();
Migration m20240906_000001_alert_config();
Migration m20241220_000001_alert_base_setup();
Migration m20241221_000001_alert_base_setup();
Migration m20241221_000002_alert_base_setup();
Migration m20241221_000003_alert_base_setup();
Migration m20241221_000004_alert_base_setup();
Migration m20241221_000005_alert_base_setup();
Migration m20250101_000001_create_cmd();
Migration m20250101_000002_create_deletion_log();
Migration m20250101_000004_create_port_forwarding();
Migration m20250317_000001_alert_session();
Migration m20250317_000001_alert_env();
Migration m20250317_000001_alert_shortcut_cmd();
Migration m20250324_000001_create_file_favorites();
Migration m20250622_000001_alert_base_setup();
Migration m20250622_000002_alert_base_setup();
Migration m20250622_000001_alert_config();
Migration m202509018_000001_alert_ssh_session();
Migration m20251107_000001_alert_ssh_session();
Migration m20251107_000002_alert_ssh_session();
Migration m20250929_000001_create_local_shell_session();
Migration m20251013_000001_create_docker_session();
Migration m20251022_000001_alert_session();
Migration m20251022_000002_alert_session();
Migration m20251112_000001_create_telnet_session();
Migration m20251226_000001_alert_ssh_session();
Migration m20251226_000002_alert_ssh_session();
Migration m20260105_000001_alert_telnet_session();
Migration m20260113_000001_create_rdp_session();

}  // namespace migration
