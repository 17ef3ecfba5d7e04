export type ProxyKind = 'direct' | 'http' | 'socket' | 'jumpHost'

export interface ProxyAuth {
  username: string | null
  password: string | null
}

/** The proxy value as the forms edit it; every member is present so the fields can bind to it. */
export interface ProxyValue {
  type: ProxyKind
  host: string | null
  port: number | null
  auth: ProxyAuth
  jumpHostId?: string | null
}

export type ProxyTypeDto =
  | { type: 'direct' }
  | { type: 'http' | 'socket'; host: string | null; port: number | null; auth: ProxyAuth | null }
  | { type: 'jumpHost'; jumpHostId: string | null | undefined }

/** The flat proxy columns a stored record may carry beside (or instead of) the proxy object. */
export interface FlatProxyFields {
  httpProxyHost?: string | null
  httpProxyPort?: number | null
  socketProxyHost?: string | null
  socketProxyPort?: number | null
  proxyUsername?: string | null
  proxyPwd?: string | null
  jumpHostId?: string | null
}

export const FLAT_PROXY_KEYS = [
  'httpProxyHost',
  'httpProxyPort',
  'socketProxyHost',
  'socketProxyPort',
  'proxyUsername',
  'proxyPwd',
  'jumpHostId',
] as const

export const proxyTypeOptions = [
  { label: '直连', value: 'direct' },
  { label: 'Http', value: 'http' },
  { label: 'Socket', value: 'socket' },
  { label: 'JumpHost', value: 'jumpHost' },
]

export function directProxy(): ProxyValue {
  return { type: 'direct', host: null, port: null, auth: { username: null, password: null } }
}

const orNull = <T>(...values: (T | null | undefined)[]): T | null => {
  for (const v of values) if (v !== undefined && v !== null) return v
  return null
}

/**
 * Reads either form the back end answers with: a tagged proxy object, or the stored numeric code
 * with the proxy in flat columns. The result always has every member, so the form can bind to it.
 */
export function normalizeProxyTypeDto(value: unknown, record: FlatProxyFields = {}): ProxyValue {
  const obj = value && typeof value === 'object' ? (value as Record<string, any>) : null
  let kind: ProxyKind = 'direct'
  if (obj && typeof obj.type === 'string') {
    const t = obj.type.toLowerCase()
    if (t === 'http') kind = 'http'
    else if (t === 'socket' || t === 'socks' || t === 'socks5') kind = 'socket'
    else if (t === 'jumphost') kind = 'jumpHost'
  } else if (typeof value === 'number') {
    kind = value === 1 ? 'http' : value === 2 ? 'socket' : value === 3 ? 'jumpHost' : 'direct'
  }
  const src = obj ?? {}
  const out = directProxy()
  out.type = kind
  if (kind === 'http' || kind === 'socket') {
    const http = kind === 'http'
    out.host = orNull(src.host, http ? record.httpProxyHost : record.socketProxyHost)
    out.port = orNull(src.port, http ? record.httpProxyPort : record.socketProxyPort)
    out.auth = {
      username: orNull(src.auth?.username, record.proxyUsername),
      password: orNull(src.auth?.password, record.proxyPwd),
    }
  } else if (kind === 'jumpHost') {
    out.jumpHostId = orNull(src.jumpHostId, record.jumpHostId)
  }
  return out
}

/**
 * The wire form of the Docker and Telnet records. The back end reads the proxy's credentials as two
 * texts or none at all, so nothing typed sends `auth` null, and a half-typed pair sends the missing
 * member as the empty text (what a proxy gets for a missing password anyway); a pair of nulls would
 * be refused and the session could not be saved.
 */
export function proxyDtoWithAuth(p: ProxyValue): ProxyTypeDto {
  if (p.type === 'jumpHost') return { type: 'jumpHost', jumpHostId: p.jumpHostId }
  if (p.type === 'http' || p.type === 'socket') {
    const { username, password } = p.auth
    const auth = username === null && password === null ? null : { username: username ?? '', password: password ?? '' }
    return { type: p.type, host: p.host, port: p.port, auth }
  }
  return { type: 'direct' }
}

export type ProxyRuleError = { path: 'host' | 'port' | 'jumpHostId'; message: string }

/** The proxy rules: only those of the chosen proxy kind apply. */
export function proxyErrors(p: ProxyValue): ProxyRuleError[] {
  const errors: ProxyRuleError[] = []
  if (p.type === 'http' || p.type === 'socket') {
    if (!p.host || !p.host.trim()) errors.push({ path: 'host', message: '请输入代理主机' })
    if (typeof p.port !== 'number' || !(p.port > 0 && p.port <= 65535)) {
      errors.push({ path: 'port', message: '请输入有效的代理端口(1-65535)' })
    }
  } else if (p.type === 'jumpHost' && !p.jumpHostId) {
    errors.push({ path: 'jumpHostId', message: '请选择跳板机' })
  }
  return errors
}

/** naive-ui form rules over `proxyErrors`, for a proxy value under `path` of the form model. */
export function proxyFormRules(get: () => ProxyValue, path = 'proxyType') {
  const rule = (field: ProxyRuleError['path'], trigger: string[]) => ({
    trigger,
    validator: () => {
      const e = proxyErrors(get()).find((x) => x.path === field)
      return e ? new Error(e.message) : true
    },
  })
  return {
    [`${path}.host`]: rule('host', ['input', 'blur']),
    [`${path}.port`]: rule('port', ['input', 'blur']),
    [`${path}.jumpHostId`]: rule('jumpHostId', ['change']),
  }
}
