import { AuthType, SessionType, type BaseSessionInfo } from '@/service/session'
import { FLAT_PROXY_KEYS, directProxy, type ProxyTypeDto, type ProxyValue } from '@/components/proxy-form/proxy'
import { UNGROUPED } from '../modules/base-info'

export interface SshForm {
  ip: string | null
  port: number | null
  username: string | null
  authType: AuthType
  pwd: string | null
  privateKey?: string | null
  loginCredentialsId?: string | null
  interactive: boolean
  proxyType: ProxyValue
  ttyTypeId: number
  passphrase: string | null
  privateKeyFiles: unknown[]
  x11: boolean
  agentForward: boolean
  keepaliveInterval: number | null
  keepaliveMax: number | null
  inactivityTimeout: number | null
  reuseSession: boolean
  monitorEnabled: boolean
  initShellEnabled: boolean
  loginShell: string | null
  temp?: boolean
  [key: string]: unknown
}

export function newSshForm(): SshForm {
  return {
    ip: null,
    port: 22,
    username: null,
    authType: AuthType.PWD,
    pwd: null,
    interactive: false,
    proxyType: directProxy(),
    ttyTypeId: 4,
    passphrase: null,
    privateKeyFiles: [],
    x11: false,
    agentForward: true,
    keepaliveInterval: 5000,
    keepaliveMax: 3,
    inactivityTimeout: 20000,
    reuseSession: true,
    monitorEnabled: false,
    initShellEnabled: false,
    loginShell: null,
  }
}

const nonBlank = (v: unknown) => typeof v === 'string' && v.trim() !== ''

/** SSH leaves `auth` out unless a user name or password was typed, so the back end sees no empty login. */
export function sshProxyDto(p: ProxyValue): ProxyTypeDto | { type: 'http' | 'socket'; host: string | null; port: number | null } {
  if (p.type === 'jumpHost') return { type: 'jumpHost', jumpHostId: p.jumpHostId }
  if (p.type === 'http' || p.type === 'socket') {
    const base = { type: p.type, host: p.host, port: p.port }
    if (nonBlank(p.auth?.username) || nonBlank(p.auth?.password)) {
      return { ...base, auth: { username: p.auth.username, password: p.auth.password } }
    }
    return base
  }
  return { type: 'direct' }
}

/** The record `ssh_session_add`/`_upd` receive. */
export function buildSshSessionDto(form: SshForm, base: BaseSessionInfo): Record<string, unknown> {
  const dto: Record<string, unknown> = {
    ...form,
    sessionName: base.sessionName,
    groupName: base.groupName,
    order: base.order,
    type: base.type ?? SessionType.Ssh,
    icon: base.icon,
    color: base.color,
  }
  dto.ip = typeof form.ip === 'string' ? form.ip.trim() : form.ip
  if (!nonBlank(dto.groupName) || form.temp) dto.groupName = UNGROUPED
  dto.proxyType = sshProxyDto(form.proxyType)
  for (const key of FLAT_PROXY_KEYS) delete dto[key]
  dto.agentForward = true
  dto.ttyTypeId = 4
  return dto
}

/** The form's own rules besides the proxy's: message by path, for the given record. */
export function sshFieldErrors(form: SshForm): Record<string, string> {
  const errors: Record<string, string> = {}
  if (!nonBlank(form.ip)) errors.ip = '请输入主机IP地址'
  if (typeof form.port !== 'number') errors.port = '请输入端口号'
  if (form.authType !== AuthType.LOGIN_CREDENTIALS && !nonBlank(form.username)) errors.username = '请输入用户名'
  return errors
}

/** The key record whose JSON text is encrypted into `privateKey`; no passphrase key when none was typed. */
export function keyRecord(context: string, passphrase: string | null | undefined): { context: string; passphrase?: string } {
  return passphrase ? { context, passphrase } : { context }
}
