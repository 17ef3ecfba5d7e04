import { invoke } from '@/shell'

/** The server's operating system, as its monitor script reads it. */
export interface OsInfo {
  type: string
  id: string
  version: string
  versionId: string
  prettyName: string
}

/** The server's clock; `runtime` is the uptime in words ("1天"). */
export interface TimeInfo {
  timezone: string
  timestamp: number
  uptime: string
  timezoneName: string
  runtime: string | null
}

/** The newest sample in brief: percentages and byte rates. */
export interface ResourceSummary {
  cpu_percentage: number
  mem_percentage: number
  disk: number
  swap_percentage: number
  upload_speed: number | null
  download_speed: number | null
  os_info: OsInfo | null
  timeInfo: TimeInfo | null
}

export interface MountMonitorData {
  mount_point: string
  size: number
  available: number
  used: number
  used_percentage: string
}

export interface DiskMonitorData {
  name: string
  type: string
  rx_per_sec: number
  wx_per_sec: number
  percentage: number
  mounts: MountMonitorData[]
  total: number
  used: number
  free: number
}

/** The charts: series over the kept samples (oldest first) and the newest sample's detail. */
export interface MonitorChartData {
  cpu_monitor_data: { percentage: number; percentages: number[]; cores: number[] }
  mem_monitor_data: { total: number; used: number; free: number; buffer: number; percentages: number[] }
  net_work_monitor_data: {
    rx_bytes_per_sec: number
    tx_bytes_per_sec: number
    rx_bytes_per_secs: number[]
    tx_bytes_per_secs: number[]
  }
  disks: DiskMonitorData[]
  time: TimeInfo
}

/** The summary of the terminal `channelId`'s server; null until its first sample. */
export function sshTerminalGetBriefResourceInfo(channelId: string): Promise<ResourceSummary | null> {
  return invoke<ResourceSummary | null>('ssh_terminal_get_brief_resource_info', { channelId })
}

/** The chart frame of the terminal `channelId`'s server; null until its first sample. */
export function sshTerminalGetBriefResourceInfoList(channelId: string): Promise<MonitorChartData | null> {
  return invoke<MonitorChartData | null>('ssh_terminal_get_brief_resource_info_list', { channelId })
}

/** One process of the server; every value as `top` and `ps` printed it. */
export interface ProcessRow {
  pid: string
  user: string
  mem: string
  cpu_percentage: string
  mem_percentage: string
  process: string
  task: string
}

/** The server's processes; with `task`, only those whose command line holds it (any case). */
export function sshTerminalGetProcessTree(channelId: string, task: string | null): Promise<ProcessRow[]> {
  return invoke<ProcessRow[]>('ssh_terminal_get_process_tree', { channelId, task })
}

/** Sends the process the default termination signal. */
export function sshTerminalKillTask(channelId: string, pid: string): Promise<void> {
  return invoke<void>('ssh_terminal_killTask', { channelId, pid })
}

/** Sends the process the kill signal (9). */
export function sshTerminalKill9Task(channelId: string, pid: string): Promise<void> {
  return invoke<void>('ssh_terminal_kill9Task', { channelId, pid })
}

export type LoginStatus = 'Active' | 'LoggedOut' | 'Failed' | 'Crashed' | 'Unknown'

/** One login of the server: a current session, a past one or a failed attempt. */
export interface UserLoginRecord {
  username: string
  terminal: string
  login_time: string
  logout_time: string | null
  duration: string | null
  from_host: string | null
  login_status: LoginStatus
  idle_time: string | null
  pid: string | null
  session_type: 'current' | 'history' | 'failed'
}

/** The last 100 logins and at most 50 failed ones (no filter, no limit). */
export function sshTerminalGetUserLoginInfo(channelId: string): Promise<UserLoginRecord[]> {
  return invoke<UserLoginRecord[]>('ssh_terminal_get_user_login_info', { channelId })
}

/**
 * A group (a listening socket, or "_" everywhere for a process that listens on none of its
 * connections' ports) or one of its connections in `subset`; bytes are those of one second.
 */
export interface NetConnection {
  localIp: string
  localPort: string
  remoteIp: string | null
  remotePort: string
  state: string
  pid: string | null
  procName: string | null
  rxBytes: number
  txBytes: number
  subset: NetConnection[]
  ipCount: number
  connectCount: number
}

/**
 * The server's TCP connections grouped by listener or process. A filter left null is not sent; an
 * empty one filters nothing. Takes over a second (two snapshots a second apart).
 */
export function sshTerminalGetPrecessTrafficAnalysisList(
  channelId: string,
  pid: string | null,
  port: string | null,
): Promise<NetConnection[]> {
  const args: Record<string, string> = { channelId }
  if (pid !== null) args.pid = pid
  if (port !== null) args.port = port
  return invoke<NetConnection[]>('ssh_terminal_get_precess_traffic_analysis_list', args)
}
