import { AuthType } from '@/service/session'

export const MAX_JUMP_HOPS = 16
export const TEST_TTY_SIZE = { cols: 10, rows: 10, width: 100, height: 100 }

export type ConnectSource = Record<string, any>

export interface TestConnectDeps {
  /** The stored session with its credentials resolved, for a jump host. */
  getParams: (sessionId: string) => Promise<ConnectSource>
  decrypt: (ciphertext: string) => Promise<string>
  /** Resolves with the typed text, or false when the prompt was closed. */
  prompt: (placeholder: string) => Promise<[true, string] | [false]>
}

const FIELDS = [
  'ip',
  'port',
  'proxyType',
  'inactivityTimeout',
  'keepaliveMax',
  'keepaliveInterval',
  'authType',
  'loginCredentialsId',
  'username',
  'pwd',
  'privateKey',
  'passphrase',
] as const

/**
 * The request of a test connect. `form` is the record built as for saving; jump hosts are read from
 * the back end by id. The ids already on the chain are carried along, so a chain that comes back to
 * one of its sessions fails instead of recursing forever.
 */
export async function buildTestConnectDto(
  form: ConnectSource,
  ownId: string | undefined,
  deps: TestConnectDeps,
): Promise<Record<string, unknown>> {
  const chain = new Set<string>(ownId ? [ownId] : [])
  return buildLevel('', form, chain, 0, deps)
}

async function buildLevel(
  id: string,
  source: ConnectSource,
  chain: Set<string>,
  depth: number,
  deps: TestConnectDeps,
): Promise<Record<string, unknown>> {
  const req: Record<string, unknown> = { sessionId: id, channelId: '' }
  for (const k of FIELDS) req[k] = source[k]
  const storedPwd = source.pwd
  if (typeof req.pwd === 'string' && req.pwd) req.pwd = await deps.decrypt(req.pwd)
  if (id !== '') delete req.pwd

  const proxy = source.proxyType as ConnectSource | undefined
  if (proxy && proxy.type === 'jumpHost') {
    const hopId = String(proxy.jumpHostId ?? '')
    if (chain.has(hopId)) throw new Error('跳板机循环引用: ' + hopId)
    if (depth + 1 > MAX_JUMP_HOPS) throw new Error('跳板机超过16层')
    chain.add(hopId)
    const hop = await buildLevel(hopId, await deps.getParams(hopId), chain, depth + 1, deps)
    req.proxyType = { ...proxy, ...hop }
  }

  let cancelled = false
  if (source.interactive) {
    if (source.authType === AuthType.PWD && !storedPwd) {
      const answer = await deps.prompt(source.ip + ' 密码')
      if (answer[0]) req.pwd = answer[1]
      else cancelled = true
    } else if (source.authType === AuthType.PUBLIC_KEY && !source.passphrase) {
      const answer = await deps.prompt(source.ip + ' 密钥密码')
      if (answer[0]) req.passphrase = answer[1]
      else cancelled = true
    }
  }
  if (!cancelled) req.ttySize = { ...TEST_TTY_SIZE }
  return req
}
