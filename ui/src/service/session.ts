import { invoke } from '@/shell'

/** Session kinds by the numeric code the back end stores. */
export enum SessionType {
  Ssh = 0,
  Redis = 1,
  Sftp = 2,
  LocalShell = 3,
  Telnet = 4,
  Docker = 5,
  Rdp = 6,
}

/** The search record, sent whole as the `dto` of `session_list`. */
export interface SessionSearchDto {
  sessionNameOrIp?: string | null
  type?: SessionType | null
  groupId?: string | null
  param?: unknown
}

export interface SessionListItem {
  sessionId: string
  sessionName: string
  icon?: string | null
  address?: string | null
  groupName?: string | null
  sessionType: SessionType
  sessionIp?: string | null
  sessionPort?: number | null
  builtIn?: boolean
}

/** The fields every kind of session shares; `session_find` answers with them. */
export interface BaseSessionInfo {
  sessionName?: string
  groupName?: string
  type?: SessionType
  color?: string
  order?: number
  icon?: string
}

export function sessionList(dto: SessionSearchDto): Promise<SessionListItem[]> {
  return invoke<SessionListItem[]>('session_list', { dto })
}

export function sessionFind(id: string): Promise<BaseSessionInfo | null> {
  return invoke<BaseSessionInfo | null>('session_find', { id })
}

export function sessionDelete(id: string): Promise<void> {
  return invoke<void>('session_delete', { id })
}

export function measureLatencyByAddress(address: string): Promise<number> {
  return invoke<number>('utils_measure_latency_by_address', { address })
}

export function rdpSessionRun(sessionId: string): Promise<void> {
  return invoke<void>('rdp_session_run', { sessionId })
}

/** The icon a session of this kind gets until the user picks another. */
export function defaultSessionIcon(type: SessionType | null | undefined): string {
  switch (type) {
    case SessionType.Docker:
      return 'mdi:docker'
    case SessionType.Telnet:
      return 'mdi:console-network'
    default:
      return 'mdi:terminal'
  }
}

/** A local shell session as stored, with the fields the list and dialog share. */
export interface LocalShellSessionDto extends BaseSessionInfo {
  command: string
  args: string[] | null
  env: Record<string, string> | null
  cwd: string | null
  runAsAdmin: boolean
}

export function localShellSessionFind(sessionId: string): Promise<(LocalShellSessionDto & { sessionName?: string }) | null> {
  return invoke('local_shell_session_find', { sessionId })
}

export function localShellSessionAdd(dto: LocalShellSessionDto): Promise<string> {
  return invoke<string>('local_shell_session_add', { dto })
}

export function localShellSessionUpd(sessionId: string, dto: LocalShellSessionDto): Promise<void> {
  return invoke<void>('local_shell_session_upd', { sessionId, dto })
}
