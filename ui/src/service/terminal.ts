import { invoke } from '@/shell'
import {
  SessionType,
  dockerSessionFind,
  sshSessionFind,
  sshSessionGetSshConnectParams,
  sshTerminalNeedConnect,
  telnetSessionFind,
} from '@/service/session'
import {
  buildDockerConnectDto,
  buildOwnLoginDto,
  buildSshConnectDto,
  buildTelnetConnectDto,
  type ConnectDeps,
  type ConnectRecord,
  type TtySize,
} from '@/utils/terminal/connect-builders'

export type { ConnectRecord, TtySize } from '@/utils/terminal/connect-builders'

// ---- one function per command ----

/** The record carries credentials: never log it. */
export function terminalOpen(initDto: ConnectRecord, channelId: string): Promise<void> {
  return invoke<void>('terminal_open', { initDto, channelId })
}

export function localTerminalOpen(channelId: string, initConnectDto: { sessionId: string; channelId: string; ttySize: TtySize }): Promise<void> {
  return invoke<void>('local_terminal_open', { channelId, initConnectDto })
}

export interface DockerTerminalOpenDto {
  connectionKey: string
  containerId: string
  ttySize: TtySize
  command: string
}

export function dockerTerminalOpen(channelId: string, initConnectDto: DockerTerminalOpenDto): Promise<void> {
  return invoke<void>('docker_terminal_open', { channelId, initConnectDto })
}

export function telnetTerminalOpen(channelId: string, initConnectDto: ConnectRecord): Promise<void> {
  return invoke<void>('telnet_terminal_open', { channelId, initConnectDto })
}

/** `data` is the input's UTF-8 bytes. */
export function terminalWrite(channelId: string, data: number[]): Promise<void> {
  return invoke<void>('terminal_write', { channelId, data })
}

export function terminalResize(channelId: string, ttySize: TtySize): Promise<void> {
  return invoke<void>('terminal_resize', { channelId, ttySize })
}

export function terminalClose(channelId: string): Promise<void> {
  return invoke<void>('terminal_close', { channelId })
}

export function terminalBroadcast(enable: boolean): Promise<void> {
  return invoke<void>('terminal_broadcast', { enable })
}

export function sshTerminalSyncHistoryCmd(channelId: string, historyFile: string, sessionId: string): Promise<void> {
  return invoke<void>('ssh_terminal_sync_history_cmd', { channelId, historyFile, sessionId })
}

// ---- opening a terminal of any kind ----

/** The stored session a Telnet or SSH terminal is opened from, with the fields its view reads. */
export interface TerminalSessionRecord {
  ip?: string
  /** Telnet sessions name their server `host`. */
  host?: string
  port?: number
  monitorEnabled?: boolean
  initShellEnabled?: boolean
  [key: string]: unknown
}

export interface TerminalOpenRequest {
  sessionType: SessionType | number
  sessionId: string
  channelId: string
  /** Docker: the pooled connection to the host and the container to enter. */
  connectionKey: string
  dockerContainerId: string
  ttySize: TtySize
  /** Asks the user for a password or passphrase the stored session does not hold. */
  prompt: ConnectDeps['prompt']
}

/**
 * Each record as soon as it is known, before the open is sent: the view shows the address while a
 * password prompt is up, and reads the connect record when the open fails.
 */
export interface TerminalOpenSteps {
  session?(record: TerminalSessionRecord | null): void
  connect?(record: ConnectRecord): void
}

export interface OpenedTerminal {
  /** Telnet and SSH; null for the other kinds. */
  session: TerminalSessionRecord | null
  /** SSH and Telnet: the request the terminal was opened with (it holds credentials). */
  connect: ConnectRecord | null
}

/** Kinds other than these open an SSH terminal. */
const NOT_SSH = [SessionType.LocalShell, SessionType.Docker, SessionType.Telnet]

export function isSshTerminal(sessionType: SessionType | number): boolean {
  return !NOT_SSH.includes(sessionType)
}

function connectDeps(prompt: ConnectDeps['prompt']): ConnectDeps {
  return {
    getParams: sshSessionGetSshConnectParams,
    needConnect: sshTerminalNeedConnect,
    prompt,
    telnetFind: telnetSessionFind,
    dockerFind: dockerSessionFind,
  }
}

/** The `docker_open` request of a saved Docker host (null when the session is gone). */
export function buildDockerOpenRequest(sessionId: string, prompt: ConnectDeps['prompt']): Promise<ConnectRecord | null> {
  return buildDockerConnectDto(sessionId, connectDeps(prompt))
}

/**
 * The request of an SFTP panel, which logs in on a connection of its own: its tab's when that
 * holds every secret the user types, or else one that asks for them now (the tab joined its
 * session's pooled connection and was sent without them).
 */
export function buildSftpConnectRequest(tabRequest: ConnectRecord, prompt: ConnectDeps['prompt']): Promise<ConnectRecord> {
  return buildOwnLoginDto(tabRequest, connectDeps(prompt))
}

/** Opens the back end's terminal for a session of any kind; rejects with the back end's text. */
export async function openTerminal(req: TerminalOpenRequest, steps: TerminalOpenSteps = {}): Promise<OpenedTerminal> {
  const { sessionId, channelId, ttySize } = req
  switch (req.sessionType) {
    case SessionType.LocalShell:
      await localTerminalOpen(channelId, { sessionId, channelId, ttySize })
      return { session: null, connect: null }
    case SessionType.Docker:
      await dockerTerminalOpen(channelId, {
        connectionKey: req.connectionKey,
        containerId: req.dockerContainerId,
        ttySize,
        command: 'bash',
      })
      return { session: null, connect: null }
    case SessionType.Telnet: {
      const session = (await telnetSessionFind(sessionId)) as TerminalSessionRecord | null
      steps.session?.(session)
      const connect = await buildTelnetConnectDto(sessionId, channelId, ttySize, connectDeps(req.prompt))
      if (!connect) throw new Error('telnet session[' + sessionId + ']不存在')
      steps.connect?.(connect)
      await telnetTerminalOpen(channelId, connect)
      return { session, connect }
    }
    default: {
      const session = (await sshSessionFind(sessionId)) as TerminalSessionRecord | null
      steps.session?.(session)
      const connect = await buildSshConnectDto(sessionId, channelId, ttySize, connectDeps(req.prompt))
      steps.connect?.(connect)
      await terminalOpen(connect, channelId)
      return { session, connect }
    }
  }
}
