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

/** Sessions reached over the network store their proxy as a tagged object. */
export interface NetworkSessionDto extends BaseSessionInfo {
  proxyType: unknown
  [key: string]: unknown
}

export function dockerSessionFind(sessionId: string): Promise<Record<string, any> | null> {
  return invoke('docker_session_find', { sessionId })
}
export function dockerSessionAdd(dto: NetworkSessionDto): Promise<string> {
  return invoke<string>('docker_session_add', { dto })
}
export function dockerSessionUpd(sessionId: string, dto: NetworkSessionDto): Promise<void> {
  return invoke<void>('docker_session_upd', { sessionId, dto })
}
export function telnetSessionFind(sessionId: string): Promise<Record<string, any> | null> {
  return invoke('telnet_session_find', { sessionId })
}
export function telnetSessionAdd(dto: NetworkSessionDto): Promise<string> {
  return invoke<string>('telnet_session_add', { dto })
}
export function telnetSessionUpd(sessionId: string, dto: NetworkSessionDto): Promise<void> {
  return invoke<void>('telnet_session_upd', { sessionId, dto })
}

/** The SSH sessions a Docker or Telnet session may go through, as select options. */
export async function jumpHostOptions(): Promise<{ label: string; value: string }[]> {
  const list = await sessionList({ type: SessionType.Ssh })
  return (Array.isArray(list) ? list : []).map((s) => ({ label: s.sessionName, value: s.sessionId }))
}

export enum AuthType {
  PWD = 0,
  PUBLIC_KEY = 1,
  KEYBOARD_INTERACTIVE = 2,
  LOGIN_CREDENTIALS = 3,
}

export function sshSessionFind(sessionId: string): Promise<Record<string, any> | null> {
  return invoke('ssh_session_find', { sessionId })
}
export function sshSessionAdd(sshSessionDto: Record<string, unknown>): Promise<string> {
  return invoke<string>('ssh_session_add', { sshSessionDto })
}
export function sshSessionUpd(sessionId: string, sshSessionDto: Record<string, unknown>): Promise<void> {
  return invoke<void>('ssh_session_upd', { sessionId, sshSessionDto })
}

/** Texts go as they are, anything else as its JSON text. The argument is a secret: never log it. */
export function sshSessionEncrypt(plaintext: unknown): Promise<string> {
  return invoke<string>('ssh_session_encrypt', { plaintext: typeof plaintext === 'string' ? plaintext : JSON.stringify(plaintext) })
}
export function sshSessionDecrypt(ciphertext: string): Promise<string> {
  return invoke<string>('ssh_session_decrypt', { ciphertext })
}

export function sshSessionGetSshConnectParams(sessionId: string): Promise<Record<string, any>> {
  return invoke('ssh_session_get_ssh_connect_params', { sessionId })
}
/** The fields by which the back end tells whether a pooled connection can serve the session. */
export interface NeedConnectArgs {
  ip: unknown
  port: unknown
  proxyType: unknown
  reuseSession: unknown
  username: unknown
}

/** False when a pooled connection already serves these fields, so no credentials need asking for. */
export function sshTerminalNeedConnect(args: NeedConnectArgs): Promise<boolean> {
  return invoke<boolean>('ssh_terminal_need_connect', { ...args })
}

/** Stores a new password for the session. The argument is a secret: never log it. */
export function sshChangePwd(sessionId: string, pwd: string): Promise<void> {
  return invoke<void>('ssh_change_pwd', { sessionId, pwd })
}

/** The request carries credentials: never log it. */
export function sshTerminalTestConnect(initDto: Record<string, unknown>): Promise<void> {
  return invoke<void>('ssh_terminal_test_connect', { initDto })
}

export function rdpSessionFind(sessionId: string): Promise<Record<string, any> | null> {
  return invoke('rdp_session_find', { sessionId })
}
/** The record carries the password ciphertext: never log it. */
export function rdpSessionAdd(dto: Record<string, unknown>): Promise<string> {
  return invoke<string>('rdp_session_add', { dto })
}
export function rdpSessionUpd(sessionId: string, dto: Record<string, unknown>): Promise<void> {
  return invoke<void>('rdp_session_upd', { sessionId, dto })
}
