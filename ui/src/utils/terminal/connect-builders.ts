import { AuthType } from '@/service/session'

export const MAX_JUMP_HOPS = 16

export interface TtySize {
  cols: number
  rows: number
  width: number
  height: number
}

export type ConnectRecord = Record<string, any>

/** What building a connect record asks of the back end and of the user (the terminal service gives the real ones). */
export interface ConnectDeps {
  /** The stored SSH session with its credentials resolved. */
  getParams: (sessionId: string) => Promise<ConnectRecord>
  needConnect: (args: { ip: unknown; port: unknown; proxyType: unknown; reuseSession: unknown; username: unknown }) => Promise<boolean>
  prompt: (placeholder: string) => Promise<[true, string] | [false]>
  telnetFind: (sessionId: string) => Promise<ConnectRecord | null>
  dockerFind: (sessionId: string) => Promise<ConnectRecord | null>
}

function isJumpHost(proxy: unknown): proxy is { type: string; jumpHostId?: unknown } {
  return !!proxy && typeof proxy === 'object' && String((proxy as { type?: unknown }).type).toLowerCase() === 'jumphost'
}

/**
 * The ids already on the chain travel along, so a chain that comes back to one of its sessions, or
 * grows past the hop limit, fails with a text instead of recursing forever.
 */
function nextHop(proxy: { jumpHostId?: unknown }, chain: Set<string>): string {
  const hopId = String(proxy.jumpHostId ?? '')
  if (chain.has(hopId)) throw new Error('跳板机循环引用: ' + hopId)
  if (chain.size > MAX_JUMP_HOPS) throw new Error('跳板机超过16层')
  return hopId
}

async function mergeJumpHost(
  proxy: unknown,
  channelId: string,
  size: TtySize | null,
  chain: Set<string>,
  deps: ConnectDeps,
): Promise<unknown> {
  if (!isJumpHost(proxy)) return proxy
  const hopId = nextHop(proxy, chain)
  const hop = await buildSshLevel(hopId, channelId, size, new Set([...chain, hopId]), deps)
  return { ...proxy, ...hop }
}

async function buildSshLevel(
  id: string,
  channelId: string,
  size: TtySize | null,
  chain: Set<string>,
  deps: ConnectDeps,
): Promise<ConnectRecord> {
  const p = await deps.getParams(id)
  if (!p || typeof p !== 'object') throw new Error('ssh session[' + id + ']不存在')
  const req: ConnectRecord = { sessionId: p.sessionId ?? id, channelId, ip: p.ip, port: p.port, proxyType: p.proxyType }
  req.proxyType = await mergeJumpHost(p.proxyType, channelId, size, chain, deps)
  req.ttySize = size
  const need = await deps.needConnect({
    ip: p.ip,
    port: p.port,
    proxyType: req.proxyType,
    reuseSession: p.reuseSession,
    username: p.username,
  })
  if (!need) return req
  const authType = Number(p.authType)
  if (authType === AuthType.PWD || authType === AuthType.KEYBOARD_INTERACTIVE) {
    if (p.interactive && !p.pwd) {
      const answer = await deps.prompt(p.ip + ' 密码')
      if (answer[0]) req.pwd = answer[1]
    }
  } else if (authType === AuthType.PUBLIC_KEY) {
    req.privateKey = p.privateKey
    if (p.interactive && !p.passphrase) {
      const answer = await deps.prompt(p.ip + ' 密钥密码')
      if (answer[0]) req.passphrase = answer[1]
    }
  }
  return req
}

export function buildSshConnectDto(
  sessionId: string,
  channelId: string,
  size: TtySize | null,
  deps: ConnectDeps,
): Promise<ConnectRecord> {
  return buildSshLevel(sessionId, channelId, size, new Set([sessionId]), deps)
}

export async function buildTelnetConnectDto(
  sessionId: string,
  channelId: string,
  size: TtySize,
  deps: ConnectDeps,
): Promise<ConnectRecord | null> {
  const s = await deps.telnetFind(sessionId)
  if (!s) return null
  const req: ConnectRecord = { sessionId: s.sessionId ?? sessionId, channelId, proxyType: s.proxyType }
  req.proxyType = await mergeJumpHost(s.proxyType, channelId, size, new Set([sessionId]), deps)
  req.ttySize = size
  return req
}

export async function buildDockerConnectDto(
  sessionId: string,
  deps: ConnectDeps,
): Promise<ConnectRecord | null> {
  const s = await deps.dockerFind(sessionId)
  if (!s) return null
  const req: ConnectRecord = { sessionId: s.sessionId ?? sessionId, ip: s.ip, port: s.port, proxyType: s.proxyType }
  req.proxyType = await mergeJumpHost(s.proxyType, 'null', null, new Set([sessionId]), deps)
  return req
}
