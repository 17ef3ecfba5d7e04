import { describe, expect, it } from 'vitest'
import { directProxy, normalizeProxyTypeDto, proxyDtoWithAuth, proxyErrors, type ProxyValue } from './proxy'

const flat = {
  httpProxyHost: 'h.example',
  httpProxyPort: 3128,
  socketProxyHost: 's.example',
  socketProxyPort: 1080,
  proxyUsername: 'u',
  proxyPwd: 'p',
  jumpHostId: 'j1',
}
const http = (host: string | null, port: number | null, username: string | null, password: string | null) => ({
  type: 'http',
  host,
  port,
  auth: { username, password },
})

describe('normalizeProxyTypeDto', () => {
  it.each([
    ['code 0', 0, flat, directProxy()],
    ['code 1 is HTTP', 1, flat, http('h.example', 3128, 'u', 'p')],
    ['code 2 is socket', 2, flat, { ...http('s.example', 1080, 'u', 'p'), type: 'socket' }],
    ['code 3 is a jump host', 3, flat, { ...directProxy(), type: 'jumpHost', jumpHostId: 'j1' }],
    ['unknown code', 9, flat, directProxy()],
    ['tagged HTTP keeps its own fields', http('a', 1, 'x', null), flat, http('a', 1, 'x', 'p')],
    ['upper-case HTTP', { type: 'HTTP' }, {}, http(null, null, null, null)],
    ['socks5', { type: 'socks5', host: 'b', port: 2 }, {}, { ...http('b', 2, null, null), type: 'socket' }],
    ['socks', { type: 'Socks' }, flat, { ...http('s.example', 1080, 'u', 'p'), type: 'socket' }],
    ['jumphost in any case', { type: 'JUMPHOST' }, flat, { ...directProxy(), type: 'jumpHost', jumpHostId: 'j1' }],
    ['own jump id first', { type: 'jumpHost', jumpHostId: 'j2' }, flat, { ...directProxy(), type: 'jumpHost', jumpHostId: 'j2' }],
    ['unknown tag', { type: 'ftp', host: 'x' }, flat, directProxy()],
    ['nothing', null, {}, directProxy()],
  ])('%s', (_, value, record, expected) => {
    expect(normalizeProxyTypeDto(value, record)).toEqual(expected)
  })
})

describe('proxy rules', () => {
  const p = (fields: Partial<ProxyValue>): ProxyValue => ({ ...directProxy(), ...fields })
  it.each([
    ['direct passes', p({}), []],
    ['HTTP host blank', p({ type: 'http', host: '  ', port: 8080 }), ['请输入代理主机']],
    ['socket port 70000', p({ type: 'socket', host: 'x', port: 70000 }), ['请输入有效的代理端口(1-65535)']],
    ['HTTP port 0 and no host', p({ type: 'http', port: 0 }), ['请输入代理主机', '请输入有效的代理端口(1-65535)']],
    ['HTTP complete', p({ type: 'http', host: 'x', port: 65535 }), []],
    ['jump host missing', p({ type: 'jumpHost' }), ['请选择跳板机']],
    ['jump host chosen', p({ type: 'jumpHost', jumpHostId: 'a' }), []],
    ['host of another kind ignored', p({ type: 'jumpHost', jumpHostId: 'a', host: '' }), []],
  ])('%s', (_, value, messages) => {
    expect(proxyErrors(value).map((e) => e.message)).toEqual(messages)
  })
})

describe('proxyDtoWithAuth', () => {
  it.each([
    ['direct drops every field', { ...directProxy(), host: 'x' }, { type: 'direct' }],
    [
      'HTTP without credentials sends no auth',
      { ...directProxy(), type: 'http', host: 'x', port: 1 },
      { type: 'http', host: 'x', port: 1, auth: null },
    ],
    [
      'a user name alone sends an empty password',
      { ...directProxy(), type: 'socket', host: 'x', port: 1, auth: { username: 'u', password: null } },
      { type: 'socket', host: 'x', port: 1, auth: { username: 'u', password: '' } },
    ],
    [
      'a password alone keeps it, with an empty user name',
      { ...directProxy(), type: 'http', host: 'x', port: 1, auth: { username: null, password: 'p' } },
      { type: 'http', host: 'x', port: 1, auth: { username: '', password: 'p' } },
    ],
    [
      'both typed',
      { ...directProxy(), type: 'http', host: 'x', port: 1, auth: { username: 'u', password: 'p' } },
      { type: 'http', host: 'x', port: 1, auth: { username: 'u', password: 'p' } },
    ],
    ['jump host', { ...directProxy(), type: 'jumpHost', jumpHostId: 'j' }, { type: 'jumpHost', jumpHostId: 'j' }],
  ] as [string, ProxyValue, unknown][])('%s', (_, value, expected) => {
    expect(proxyDtoWithAuth(value)).toEqual(expected)
  })
})
