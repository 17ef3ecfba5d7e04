import { describe, expect, it, vi } from 'vitest'
import { AuthType } from '@/service/session'
import { buildTestConnectDto, type ConnectSource, type TestConnectDeps } from './test-connect'

const jump = (id: string) => ({ type: 'jumpHost', jumpHostId: id })

function deps(stored: Record<string, ConnectSource>, answer: [true, string] | [false] = [true, 'typed']): TestConnectDeps {
  return {
    getParams: vi.fn(async (id: string) => {
      if (!stored[id]) throw new Error('session not found')
      return stored[id]
    }),
    decrypt: vi.fn(async (c: string) => `plain(${c})`),
    prompt: vi.fn(async () => answer),
  }
}

const form = (fields: ConnectSource = {}) => ({
  ip: '127.0.0.1',
  port: 22,
  username: 'nv',
  authType: AuthType.PWD,
  pwd: 'CIPHER',
  proxyType: { type: 'direct' },
  ...fields,
})

describe('buildTestConnectDto', () => {
  it('decrypts the own password, drops it for hops and nests the chain', async () => {
    const stored = {
      A: { ip: '10.0.0.1', port: 22, authType: AuthType.PWD, pwd: 'CA', proxyType: jump('B') },
      B: { ip: '10.0.0.2', port: 2222, authType: AuthType.PWD, pwd: 'CB', proxyType: { type: 'direct' } },
    }
    const req = await buildTestConnectDto(form({ proxyType: jump('A') }), undefined, deps(stored))
    expect(req).toMatchObject({ sessionId: '', channelId: '', pwd: 'plain(CIPHER)', ttySize: { cols: 10, rows: 10, width: 100, height: 100 } })
    const a = req.proxyType as ConnectSource
    expect(a).toMatchObject({ type: 'jumpHost', jumpHostId: 'A', sessionId: 'A', ip: '10.0.0.1' })
    expect(a).not.toHaveProperty('pwd')
    expect(a.proxyType).toMatchObject({ type: 'jumpHost', jumpHostId: 'B', sessionId: 'B', port: 2222 })
    expect(a.proxyType).not.toHaveProperty('pwd')
  })

  it.each([
    ['password', { authType: AuthType.PWD, pwd: null }, '127.0.0.1 密码', 'pwd'],
    ['key passphrase', { authType: AuthType.PUBLIC_KEY, pwd: null, privateKey: 'K' }, '127.0.0.1 密钥密码', 'passphrase'],
  ])('an interactive session without a stored %s prompts', async (_, fields, placeholder, key) => {
    const d = deps({})
    const req = await buildTestConnectDto(form({ interactive: true, ...fields }), undefined, d)
    expect(d.prompt).toHaveBeenCalledWith(placeholder)
    expect(req[key]).toBe('typed')
    expect(req.ttySize).toBeDefined()
  })

  it('a cancelled prompt sends no terminal size', async () => {
    const req = await buildTestConnectDto(form({ interactive: true, pwd: null }), undefined, deps({}, [false]))
    expect(req).not.toHaveProperty('ttySize')
    expect(req.pwd).toBeNull()
  })

  it.each([
    ['A → B → A', { A: { proxyType: jump('B') }, B: { proxyType: jump('A') } }, undefined, jump('A'), '跳板机循环引用: A'],
    ['its own jump host', {}, 'S', jump('S'), '跳板机循环引用: S'],
    [
      '17 hops',
      Object.fromEntries(Array.from({ length: 17 }, (_, i) => [`h${i}`, { proxyType: jump(`h${i + 1}`) }])),
      undefined,
      jump('h0'),
      '跳板机超过16层',
    ],
  ])('%s fails', async (_, stored, ownId, proxyType, message) => {
    await expect(buildTestConnectDto(form({ proxyType }), ownId, deps(stored))).rejects.toThrow(message)
  })

  it('16 hops are allowed', async () => {
    const stored: Record<string, ConnectSource> = Object.fromEntries(
      Array.from({ length: 16 }, (_, i) => [`h${i}`, { proxyType: i < 15 ? jump(`h${i + 1}`) : { type: 'direct' } }]),
    )
    const req = await buildTestConnectDto(form({ proxyType: jump('h0') }), undefined, deps(stored))
    // the chain as built: h0 … h15 in order, each nesting the next, the last one direct
    const hops: string[] = []
    let hop = req.proxyType as ConnectSource
    while (hop.type === 'jumpHost') {
      hops.push(String(hop.sessionId))
      hop = hop.proxyType as ConnectSource
    }
    expect(hops).toEqual(Array.from({ length: 16 }, (_, i) => `h${i}`))
    expect(hop).toEqual({ type: 'direct' })
  })

  it('a missing jump host fails with the back end text', async () => {
    await expect(buildTestConnectDto(form({ proxyType: jump('gone') }), undefined, deps({}))).rejects.toThrow(
      'session not found',
    )
  })
})
