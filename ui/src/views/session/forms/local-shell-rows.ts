import { SessionType, type BaseSessionInfo, type LocalShellSessionDto } from '@/service/session'
import { groupForSave } from '../modules/base-info'

export interface EnvRow {
  name: string
  value: string
}

/** The program a new local shell starts: the Windows shell only exists on Windows. */
export function defaultLocalCommand(platform: string): string {
  return platform === 'windows' ? 'powershell.exe' : 'bash'
}

export function newLocalShellRecord(platform: string): LocalShellSessionDto {
  return { command: defaultLocalCommand(platform), args: null, env: null, cwd: null, runAsAdmin: false, type: SessionType.LocalShell }
}

/** Rows with both a name and a value, a later name winning; null when nothing is left. */
export function envFromRows(rows: EnvRow[]): Record<string, string> | null {
  const env: Record<string, string> = {}
  let any = false
  for (const { name, value } of rows) {
    if (!name || !value) continue
    env[name] = value
    any = true
  }
  return any ? env : null
}

export function argsFromRows(rows: string[]): string[] | null {
  const args = rows.filter((a) => a.trim() !== '')
  return args.length > 0 ? args : null
}

export function rowsFromEnv(env: unknown): EnvRow[] {
  if (!env || typeof env !== 'object' || Array.isArray(env)) return []
  return Object.entries(env as Record<string, unknown>).map(([name, value]) => ({ name, value: String(value) }))
}

/** The record the add or update command receives: the dialog's shared fields, then the shell's own. */
export function buildLocalShellDto(base: BaseSessionInfo, record: LocalShellSessionDto): LocalShellSessionDto {
  return {
    sessionName: base.sessionName,
    groupName: groupForSave(base.groupName),
    order: base.order,
    type: base.type ?? SessionType.LocalShell,
    icon: base.icon,
    command: record.command,
    args: record.args,
    env: record.env,
    cwd: record.cwd,
    runAsAdmin: record.runAsAdmin ?? false,
  }
}

/** The port rule of the Docker, Telnet and RDP forms; null when the value passes. */
export function portError(port: unknown): string | null {
  const n = typeof port === 'number' ? port : Number.NaN
  return Number.isFinite(n) && n > 0 && n <= 65535 ? null : '端口号必须在1-65535之间'
}
