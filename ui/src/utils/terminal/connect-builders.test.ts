import { describe, expect, it, vi } from 'vitest'
import { buildDockerConnectDto, buildOwnLoginDto, buildSshConnectDto, buildTelnetConnectDto, type ConnectDeps, type ConnectRecord } from './connect-builders'

const SIZE = { cols: 80, rows: 24, width: 0, height: 0 }
const jump = (id: string) => ({ type: 'jumpHost', jumpHostId: id })

function deps(sessions: Record<string, ConnectRecord>, opts: { need?: boolean; answer?: [true, string] | [false] } = {}) {
  const prompts: string[] = []
  const needArgs: unknown[] = []
  const d: ConnectDeps = {
    getParams: vi.fn(async (id: string) => {
      if (!sessions[id]) throw new Error(`ssh session[${id}]不存在`)
      return { sessionId: id, ...sessions[id] }
    }),
    needConnect: vi.fn(async (args) => {
      needArgs.push(args)
      return opts.need ?? true
    }),
    prompt: vi.fn(async (p: string): Promise<[true, string] | [false]> => {
      prompts.push(p)
      return opts.answer ?? [true, 'typed']
    }),
    telnetFind: async (id) => sessions[id] ?? null,
    dockerFind: async (id) => sessions[id] ?? null,
  }
  return { d, prompts, needArgs }
}

const pwdSession = (ip: string, extra: ConnectRecord = {}): ConnectRecord => ({
  ip,
  port: 22,
  proxyType: { type: 'direct' },
  authType: 0,
  interactive: false,
  pwd: 'cipher',
  reuseSession: true,
  username: 'nvtest',
  ...extra,
})

describe('buildSshConnectDto', () => {
  it('two nested jump hosts carry the same channel id and size at every level', async () => {
    const { d, needArgs } = deps({
      a: pwdSession('10.0.0.3', { proxyType: jump('b') }),
      b: pwdSession('10.0.0.2', { proxyType: jump('c') }),
      c: pwdSession('10.0.0.1'),
    })
    const req = await buildSshConnectDto('a', 'chan', SIZE, d)
    expect(req).toMatchObject({ sessionId: 'a', channelId: 'chan', ip: '10.0.0.3', ttySize: SIZE })
    const b = req.proxyType
    expect(b).toMatchObject({ type: 'jumpHost', jumpHostId: 'b', sessionId: 'b', channelId: 'chan', ip: '10.0.0.2', username: 'nvtest', ttySize: SIZE })
    expect(b.proxyType).toMatchObject({ type: 'jumpHost', jumpHostId: 'c', sessionId: 'c', channelId: 'chan', username: 'nvtest', ttySize: SIZE })
    expect(b.proxyType.proxyType).toEqual({ type: 'direct' })
    // the user name goes along, so only the same user's connection is shared; one question for
    // the whole chain, since the pool holds whole chains
    expect(needArgs).toEqual([{ ip: '10.0.0.3', port: 22, proxyType: b, reuseSession: true, username: 'nvtest' }])
    expect(req).not.toHaveProperty('pwd')
  })

  it.each<[string, ConnectRecord, { need?: boolean; answer?: [true, string] | [false] }, string[], ConnectRecord]>([
    ['no new connection needed: no prompt, no key', pwdSession('h', { interactive: true, pwd: null }), { need: false }, [], {}],
    ['interactive password prompt', pwdSession('h', { interactive: true, pwd: null }), {}, ['h 密码'], { pwd: 'typed' }],
    ['cancelled prompt leaves pwd absent', pwdSession('h', { interactive: true, pwd: null }), { answer: [false] }, ['h 密码'], {}],
    ['stored password: no prompt', pwdSession('h', { interactive: true }), {}, [], {}],
    ['key with interactive passphrase', pwdSession('h', { authType: 1, interactive: true, privateKey: 'K', passphrase: null }), {}, ['h 密钥密码'], { privateKey: 'K', passphrase: 'typed' }],
    ['key with stored passphrase', pwdSession('h', { authType: 1, interactive: true, privateKey: 'K', passphrase: 'p' }), {}, [], { privateKey: 'K' }],
    ['key when no connection is needed', pwdSession('h', { authType: 1, privateKey: 'K' }), { need: false }, [], {}],
    ['login credentials: nothing more', pwdSession('h', { authType: 3, interactive: true, pwd: null }), {}, [], {}],
  ])('%s', async (_label, session, opts, prompts, extra) => {
    const { d, prompts: asked } = deps({ s: session }, opts)
    const req = await buildSshConnectDto('s', 'chan', SIZE, d)
    expect(asked).toEqual(prompts)
    const { sessionId, channelId, ip, port, username, proxyType, ttySize, ...rest } = req
    expect({ sessionId, channelId, ip, port, username, ttySize }).toEqual({ sessionId: 's', channelId: 'chan', ip: 'h', port: 22, username: 'nvtest', ttySize: SIZE })
    expect(proxyType).toEqual({ type: 'direct' })
    expect(rest).toEqual(extra)
  })

  it('every hop asks for its own password', async () => {
    const { d, prompts } = deps({
      a: pwdSession('10.0.0.2', { proxyType: jump('b'), interactive: true, pwd: null }),
      b: pwdSession('10.0.0.1', { interactive: true, pwd: null }),
    })
    const req = await buildSshConnectDto('a', 'c', SIZE, d)
    expect(prompts).toEqual(['10.0.0.1 密码', '10.0.0.2 密码'])
    expect(req.proxyType.pwd).toBe('typed')
  })

  it('a pooled chain asks nothing and carries no secret at any level', async () => {
    const { d, prompts } = deps(
      {
        a: pwdSession('10.0.0.2', { proxyType: jump('b'), interactive: true, pwd: null }),
        b: pwdSession('10.0.0.1', { authType: 1, interactive: true, privateKey: 'K', passphrase: null }),
      },
      { need: false },
    )
    const req = await buildSshConnectDto('a', 'c', SIZE, d)
    expect(prompts).toEqual([])
    for (const level of [req, req.proxyType]) for (const k of ['pwd', 'privateKey', 'passphrase']) expect(level).not.toHaveProperty(k)
  })

  it('a new chain gives a hop the stored key and the typed passphrase', async () => {
    const { d, prompts } = deps({
      a: pwdSession('10.0.0.2', { proxyType: jump('b') }),
      b: pwdSession('10.0.0.1', { authType: 1, interactive: true, privateKey: 'K', passphrase: null }),
    })
    const req = await buildSshConnectDto('a', 'c', SIZE, d)
    expect(prompts).toEqual(['10.0.0.1 密钥密码'])
    expect(req.proxyType).toMatchObject({ sessionId: 'b', privateKey: 'K', passphrase: 'typed' })
    expect(req).not.toHaveProperty('privateKey')
  })

  it.each<[string, Record<string, ConnectRecord>, string]>([
    ['A → B → A', { a: pwdSession('1', { proxyType: jump('b') }), b: pwdSession('2', { proxyType: jump('a') }) }, '跳板机循环引用: a'],
    ['a session as its own jump host', { a: pwdSession('1', { proxyType: jump('a') }) }, '跳板机循环引用: a'],
    ['a deleted jump host', { a: pwdSession('1', { proxyType: jump('gone') }) }, 'ssh session[gone]不存在'],
  ])('%s fails with its text', async (_label, sessions, text) => {
    const { d } = deps(sessions)
    await expect(buildSshConnectDto('a', 'c', SIZE, d)).rejects.toThrow(text)
  })

  it.each([
    [16, null],
    [17, '跳板机超过16层'],
  ])('a chain of %i hops → %s', async (hops, error) => {
    const sessions: Record<string, ConnectRecord> = {}
    for (let i = 0; i <= hops; i++) sessions['s' + i] = pwdSession('h' + i, { proxyType: i < hops ? jump('s' + (i + 1)) : { type: 'direct' } })
    const { d } = deps(sessions)
    const p = buildSshConnectDto('s0', 'c', SIZE, d)
    if (error) return expect(p).rejects.toThrow(error)
    // the chain as built: s1 … s16 in order behind s0, each nesting the next, the last one direct
    const req = await p
    expect(req.ip).toBe('h0')
    const chain: string[] = []
    let hop = req.proxyType as ConnectRecord
    while (hop.type === 'jumpHost') {
      chain.push(`${hop.sessionId}@${hop.ip}`)
      hop = hop.proxyType as ConnectRecord
    }
    expect(chain).toEqual(Array.from({ length: hops }, (_, i) => `s${i + 1}@h${i + 1}`))
    expect(hop).toEqual({ type: 'direct' })
  })
})

describe('buildOwnLoginDto', () => {
  const asking = pwdSession('10.0.0.1', { interactive: true, pwd: null })
  const hopAsking = pwdSession('10.0.0.2', { proxyType: jump('b') })
  // what a tab that joined the pooled connection was sent: the chain without secrets
  const pooled = (extra: ConnectRecord = {}) => ({ sessionId: 'a', channelId: 'c', ip: '10.0.0.1', port: 22, username: 'nvtest', proxyType: { type: 'direct' }, ttySize: SIZE, ...extra })

  it.each<[string, Record<string, ConnectRecord>, ConnectRecord, string[], ConnectRecord | 'the tab request']>([
    ['a pooled tab of an interactive session: asked once, as the first tab was', { a: asking }, pooled(), ['10.0.0.1 密码'], { pwd: 'typed' }],
    ['a tab that asked for the password itself: its request as it is', { a: asking }, pooled({ pwd: 'first' }), [], 'the tab request'],
    ['a stored password: nothing to ask', { a: pwdSession('10.0.0.1', { interactive: true }) }, pooled(), [], 'the tab request'],
    ['no password and not interactive: nothing to ask', { a: pwdSession('10.0.0.1', { pwd: null }) }, pooled(), [], 'the tab request'],
    ['a key whose passphrase is asked', { a: pwdSession('10.0.0.1', { authType: 1, interactive: true, privateKey: 'K', passphrase: null }) }, pooled(), ['10.0.0.1 密钥密码'], { privateKey: 'K', passphrase: 'typed' }],
    ['a pooled tab behind an interactive jump host: the hop is asked', { a: hopAsking, b: asking }, pooled({ ip: '10.0.0.2', proxyType: { ...jump('b'), sessionId: 'b', ip: '10.0.0.1' } }), ['10.0.0.1 密码'], {}],
    ['a tab that holds the hop\'s password: its request as it is', { a: hopAsking, b: asking }, pooled({ ip: '10.0.0.2', proxyType: { ...jump('b'), sessionId: 'b', ip: '10.0.0.1', pwd: 'first' } }), [], 'the tab request'],
  ])('%s', async (_label, sessions, tab, prompts, extra) => {
    const { d, prompts: asked, needArgs } = deps(sessions, { need: false })
    const req = await buildOwnLoginDto(tab, d)
    expect(asked).toEqual(prompts)
    // the panel's login is always a new connection: the pool is not asked
    expect(needArgs).toEqual([])
    if (extra === 'the tab request') return expect(req).toBe(tab)
    expect(req).toMatchObject({ sessionId: 'a', channelId: 'c', ttySize: SIZE, ...extra })
    if (sessions.b) expect(req.proxyType).toMatchObject({ sessionId: 'b', pwd: 'typed' })
  })

  it('a cancelled prompt is asked once and the request goes without the password', async () => {
    const { d, prompts } = deps({ a: asking }, { answer: [false] })
    const req = await buildOwnLoginDto(pooled(), d)
    expect(prompts).toEqual(['10.0.0.1 密码'])
    expect(req).not.toHaveProperty('pwd')
  })
})

describe('buildTelnetConnectDto and buildDockerConnectDto', () => {
  const sessions = {
    t: { sessionId: 't', ip: '10.0.0.9', port: 23, proxyType: jump('j') },
    k: { sessionId: 'k', ip: '10.0.0.8', port: 2375, proxyType: jump('j') },
    j: pwdSession('10.0.0.1'),
  }

  it('a Telnet hop keeps the channel id and size', async () => {
    const { d } = deps(sessions)
    const req = await buildTelnetConnectDto('t', 'chan', SIZE, d)
    expect(req).toMatchObject({ sessionId: 't', channelId: 'chan', ttySize: SIZE })
    expect(req?.proxyType).toMatchObject({ type: 'jumpHost', jumpHostId: 'j', sessionId: 'j', channelId: 'chan', ttySize: SIZE })
  })

  it('a Docker hop is built with channel id "null" and no size', async () => {
    const { d } = deps(sessions)
    const req = await buildDockerConnectDto('k', d)
    expect(req).toEqual({ sessionId: 'k', ip: '10.0.0.8', port: 2375, proxyType: expect.objectContaining({ channelId: 'null', ttySize: null }) })
  })

  it('an empty find gives nothing', async () => {
    const { d } = deps({})
    expect(await buildTelnetConnectDto('x', 'c', SIZE, d)).toBeNull()
    expect(await buildDockerConnectDto('x', d)).toBeNull()
  })

  it('a Telnet session chosen again as the jump chain end is refused', async () => {
    const { d } = deps({ t: { sessionId: 't', proxyType: jump('t') } })
    await expect(buildTelnetConnectDto('t', 'c', SIZE, d)).rejects.toThrow('跳板机循环引用: t')
  })
})
