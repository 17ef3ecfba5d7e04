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

/** One stored session of an SSH chain: the target first, then each jump host behind it. */
interface Level {
  p: ConnectRecord
  id: string
}

async function loadChain(id: string, chain: Set<string>, deps: ConnectDeps): Promise<Level[]> {
  const levels: Level[] = []
  for (let at = id; ; ) {
    const p = await deps.getParams(at)
    if (!p || typeof p !== 'object') throw new Error('ssh session[' + at + ']不存在')
    levels.push({ p, id: at })
    if (!isJumpHost(p.proxyType)) return levels
    at = nextHop(p.proxyType, chain)
    chain = new Set([...chain, at])
  }
}

/**
 * The request of the chain from `from` down, each hop merged into the `proxyType` of the level
 * before it. Every level carries its user name: the pool's key names the user of every hop, and
 * without it the back end always answers that a new connection is needed.
 */
function assemble(levels: Level[], creds: ConnectRecord[], from: number, channelId: string, size: TtySize | null): ConnectRecord {
  const { p, id } = levels[from]
  const req: ConnectRecord = { sessionId: p.sessionId ?? id, channelId, ip: p.ip, port: p.port, username: p.username, proxyType: p.proxyType }
  if (from + 1 < levels.length) req.proxyType = { ...p.proxyType, ...assemble(levels, creds, from + 1, channelId, size) }
  req.ttySize = size
  return Object.assign(req, creds[from])
}

/** What a level adds when a new connection is made: the stored key, or what the user types. */
async function credentialsOf(p: ConnectRecord, deps: ConnectDeps): Promise<ConnectRecord> {
  const out: ConnectRecord = {}
  const authType = Number(p.authType)
  if (authType === AuthType.PWD || authType === AuthType.KEYBOARD_INTERACTIVE) {
    if (p.interactive && !p.pwd) {
      const answer = await deps.prompt(p.ip + ' 密码')
      if (answer[0]) out.pwd = answer[1]
    }
  } else if (authType === AuthType.PUBLIC_KEY) {
    out.privateKey = p.privateKey
    if (p.interactive && !p.passphrase) {
      const answer = await deps.prompt(p.ip + ' 密钥密码')
      if (answer[0]) out.passphrase = answer[1]
    }
  }
  return out
}

/**
 * The pool holds whole chains: a pooled target needs no secret of any level, and a new one opens
 * every jump host afresh, so each hop then gets its secrets whatever a tab of its own holds. Hops
 * are asked before the target, the order in which they log in.
 */
async function buildSshLevel(
  id: string,
  channelId: string,
  size: TtySize | null,
  chain: Set<string>,
  deps: ConnectDeps,
): Promise<ConnectRecord> {
  const levels = await loadChain(id, chain, deps)
  const creds: ConnectRecord[] = levels.map(() => ({}))
  const plain = assemble(levels, creds, 0, channelId, size)
  const target = levels[0].p
  const need = await deps.needConnect({
    ip: target.ip,
    port: target.port,
    proxyType: plain.proxyType,
    reuseSession: target.reuseSession,
    username: target.username,
  })
  if (!need) return plain
  for (let i = levels.length - 1; i >= 0; i--) creds[i] = await credentialsOf(levels[i].p, deps)
  return assemble(levels, creds, 0, channelId, size)
}

/** Whether a level's login takes what the user types: an interactive session with nothing stored. */
function asksTheUser(p: ConnectRecord): boolean {
  if (!p.interactive) return false
  const authType = Number(p.authType)
  if (authType === AuthType.PWD || authType === AuthType.KEYBOARD_INTERACTIVE) return !p.pwd
  if (authType === AuthType.PUBLIC_KEY) return !p.passphrase
  return false
}

function typedInto(req: ConnectRecord | undefined, p: ConnectRecord): boolean {
  const field = Number(p.authType) === AuthType.PUBLIC_KEY ? 'passphrase' : 'pwd'
  return !!req && typeof req === 'object' && req[field] !== undefined && req[field] !== null
}

/**
 * The request of a second login to the session a tab was opened with (its file panel logs in on
 * a connection of its own): the tab's request when it holds every secret the user types, or else
 * one built as for a new connection, which asks for them now. A tab that joined its session's
 * pooled connection was sent without them; trying the server without them is a failed login.
 */
export async function buildOwnLoginDto(tabRequest: ConnectRecord, deps: ConnectDeps): Promise<ConnectRecord> {
  const sessionId = String(tabRequest.sessionId)
  const levels = await loadChain(sessionId, new Set([sessionId]), deps)
  let at: ConnectRecord | undefined = tabRequest
  let held = true
  for (const { p } of levels) {
    if (asksTheUser(p) && !typedInto(at, p)) held = false
    at = at?.proxyType
  }
  if (held) return tabRequest
  const fresh: ConnectDeps = { ...deps, needConnect: async () => true }
  return buildSshConnectDto(sessionId, String(tabRequest.channelId), tabRequest.ttySize ?? null, fresh)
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
