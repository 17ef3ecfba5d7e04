#pragma once
// Every command name the UI may invoke, as the UI spells them. A registered command that is not on
// this list is a slip (`process` for `precess`, a lost trailing `_`, a wrong camel case).
#include <array>
#include <string_view>

namespace norvik_test {

inline constexpr std::array<std::string_view, 187> kCommandNames = {
    // system and utility commands
    "ssh_terminal_get_brief_resource_info", "system_font_list", "system_get_platform",
    "utils_measure_latency_by_address", "utils_native_qr", "utils_open_dir", "utils_read_file",
    // SSH connection core
    "ssh_terminal_need_connect", "ssh_terminal_test_connect",
    // terminal sessions
    "docker_terminal_open", "local_terminal_open", "telnet_terminal_open", "terminal_broadcast",
    "terminal_close", "terminal_open", "terminal_resize", "terminal_write",
    // session tree
    "group_add_default_groups", "group_del", "group_list", "group_upd", "session_add", "session_delete",
    "session_find", "session_list", "session_tree", "session_upd",
    // SSH session records
    "ssh_change_pwd", "ssh_session_add", "ssh_session_decrypt", "ssh_session_encrypt", "ssh_session_find",
    "ssh_session_get_port_forward_list", "ssh_session_get_ssh_connect_params", "ssh_session_upd",
    // other session records
    "docker_session_add", "docker_session_delete", "docker_session_delete_batch",
    "docker_session_delete_by_session_id", "docker_session_find", "docker_session_upd",
    "local_shell_session_add", "local_shell_session_delete", "local_shell_session_delete_batch",
    "local_shell_session_delete_by_session_id", "local_shell_session_find", "local_shell_session_upd",
    "rdp_session_add", "rdp_session_delete", "rdp_session_delete_batch",
    "rdp_session_delete_by_session_id", "rdp_session_find", "rdp_session_run", "rdp_session_upd",
    "telnet_session_add", "telnet_session_delete", "telnet_session_delete_batch",
    "telnet_session_delete_by_session_id", "telnet_session_find", "telnet_session_upd",
    // SFTP browsing and file operations
    "sftp_close_sftp", "sftp_create_file", "sftp_file_collection", "sftp_file_get_favorites",
    "sftp_find_file_list", "sftp_generate_chmod_command", "sftp_get_content", "sftp_get_file_infos",
    "sftp_modify_file_permissions", "sftp_open_file", "sftp_open_sftp", "sftp_remove_file",
    "sftp_rename_file", "sftp_upd_content",
    // SFTP transfers
    "sftp_cancel_file_transfer", "sftp_compression_file", "sftp_decompression_file", "sftp_download_file",
    "sftp_receive_file", "sftp_upload_file", "sftp_upload_file_from_bytes", "sftp_upload_multiple_files",
    // port forwarding
    "port_forwarding_add", "port_forwarding_batch_update_status", "port_forwarding_delete",
    "port_forwarding_find_by_id", "port_forwarding_find_by_session_id", "port_forwarding_list",
    "port_forwarding_start_enabled_by_session_id", "port_forwarding_update",
    "port_forwarding_update_status",
    // server monitor
    "ssh_terminal_get_brief_resource_info_list", "ssh_terminal_get_precess_traffic_analysis_list",
    "ssh_terminal_get_process_tree", "ssh_terminal_get_user_login_info", "ssh_terminal_kill9Task",
    "ssh_terminal_killTask", "ssh_terminal_sync_history_cmd",
    // Docker
    "docker_batch_start_containers", "docker_close", "docker_container_create",
    "docker_container_exec_create", "docker_container_inspect", "docker_container_logs",
    "docker_container_remove", "docker_container_restart", "docker_container_start",
    "docker_container_stats", "docker_container_stop", "docker_image_pull", "docker_image_remove",
    "docker_list_containers", "docker_list_images", "docker_list_networks", "docker_list_volumes",
    "docker_open", "docker_ping", "ssh_docker_delete_container", "ssh_docker_get_containers",
    "ssh_docker_get_enter_cmd", "ssh_docker_start_container", "ssh_docker_stop_container",
    // command history and shortcut commands
    "history_cmd_add", "history_cmd_list", "shortcut_cmd_add", "shortcut_cmd_del", "shortcut_cmd_find",
    "shortcut_cmd_find_", "shortcut_cmd_find_by_id", "shortcut_cmd_upd",
    // application settings
    "add_hotkey", "check_hotkey", "get_app", "get_base_setup", "get_command_prompt", "get_env",
    "get_highlight", "get_hotkey_by_id", "get_hotkey_id", "get_hotkeys", "get_log_path",
    "get_sync_settings", "get_terminal", "match_active_hotkey", "reset_highlight", "upd_app",
    "upd_base_setup", "upd_command_prompt", "upd_env", "upd_highlight", "upd_hotkey", "upd_sync_settings",
    "upd_terminal",
    // credentials and environment variables
    "env_var_add", "env_var_del", "env_var_find", "env_var_find_by_id", "env_var_match_var", "env_var_upd",
    "login_credentials_add", "login_credentials_del", "login_credentials_find_by_id",
    "login_credentials_list", "login_credentials_upd",
    // cloud account and AI
    "server_ai_cmd", "server_ai_translation", "server_bindEmail", "server_changeEmail",
    "server_change_nickname", "server_emailLogin", "server_existSyncKey", "server_getAiQuantityUsed",
    "server_getSyncKey", "server_getTicket", "server_getUserInfo", "server_get_version_list",
    "server_logout", "server_saveSyncKey", "server_sendLoginCode", "server_wechatLogin",
    // data synchronisation and import/export
    "server_autoSyncOnStartup", "server_exportData", "server_importData", "server_pushData",
    "server_updateData", "server_webdav_exportData", "server_webdav_importData",
};

// The only commands answered on the calling thread, and the only ones kept in per-channel order.
inline constexpr std::array<std::string_view, 1> kSynchronousCommands = {"ssh_terminal_get_brief_resource_info"};
inline constexpr std::array<std::string_view, 2> kChannelOrderedCommands = {"terminal_write", "terminal_resize"};

}  // namespace norvik_test
