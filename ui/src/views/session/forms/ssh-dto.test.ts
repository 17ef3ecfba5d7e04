import { describe, expect, it } from 'vitest'
import { AuthType } from '@/service/session'
import { directProxy, type ProxyValue } from '@/components/proxy-form/proxy'
import { buildSshSessionDto, keyRecord, newSshForm, sshFieldErrors, type SshForm } from './ssh-dto'

const form = (fields: Partial<SshForm> = {}): SshForm => ({ ...newSshForm(), ip: ' 10.0.0.5 ', username: 'nv', ...fields })
const http = (username: string | null, password: string | null): ProxyValue => ({
  ...directProxy(),
  type: 'http',
  host: 'p',
  port: 3128,
  auth: { username, password },
})

describe('buildSshSessionDto', () => {
  it('a new session with name, host and user has the defaults', () => {
    const dto = buildSshSessionDto(form(), { sessionName: 'web', order: 0 })
    expect(dto).toMatchObject({
      sessionName: 'web',
      groupName: '未分组',
      ip: '10.0.0.5',
      port: 22,
      authType: AuthType.PWD,
      pwd: null,
      proxyType: { type: 'direct' },
      keepaliveInterval: 5000,
      keepaliveMax: 3,
      inactivityTimeout: 20000,
      reuseSession: true,
      agentForward: true,
      monitorEnabled: false,
      initShellEnabled: false,
      ttyTypeId: 4,
    })
  })

  it.each([
    ['blank credentials: no auth', http('  ', ''), { type: 'http', host: 'p', port: 3128 }],
    ['user only: auth with a null password', http('u', null), { type: 'http', host: 'p', port: 3128, auth: { username: 'u', password: null } }],
    ['password only', http(null, 'x'), { type: 'http', host: 'p', port: 3128, auth: { username: null, password: 'x' } }],
    ['jump host', { ...directProxy(), type: 'jumpHost', jumpHostId: 'j' }, { type: 'jumpHost', jumpHostId: 'j' }],
  ] as [string, ProxyValue, unknown][])('proxy: %s', (_, proxyType, expected) => {
    expect(buildSshSessionDto(form({ proxyType }), { sessionName: 'a' }).proxyType).toEqual(expected)
  })

  it('flat proxy columns of a loaded record are dropped', () => {
    const loaded = form({ httpProxyHost: 'h', httpProxyPort: 1, socketProxyHost: 's', socketProxyPort: 2, proxyUsername: 'u', proxyPwd: 'p', jumpHostId: 'j' })
    const dto = buildSshSessionDto(loaded, { sessionName: 'a' })
    for (const k of ['httpProxyHost', 'httpProxyPort', 'socketProxyHost', 'socketProxyPort', 'proxyUsername', 'proxyPwd', 'jumpHostId']) {
      expect(dto).not.toHaveProperty(k)
    }
  })

  it.each([
    ['named group kept', { groupName: '生产' }, {}, '生产'],
    ['blank group', { groupName: ' ' }, {}, '未分组'],
    ['temporary session', { groupName: '生产' }, { temp: true }, '未分组'],
  ])('%s', (_, base, fields, expected) => {
    expect(buildSshSessionDto(form(fields), { sessionName: 'a', ...base }).groupName).toBe(expected)
  })
})

describe('sshFieldErrors', () => {
  it.each([
    ['complete', form(), {}],
    ['blank host', form({ ip: ' ' }), { ip: '请输入主机IP地址' }],
    ['no port', form({ port: null }), { port: '请输入端口号' }],
    ['no user with a password', form({ username: '' }), { username: '请输入用户名' }],
    ['no user with credentials', form({ username: null, authType: AuthType.LOGIN_CREDENTIALS }), {}],
  ])('%s', (_, value, expected) => {
    expect(sshFieldErrors(value)).toEqual(expected)
  })
})

describe('keyRecord', () => {
  it.each([
    ['KEY', 'pp', '{"context":"KEY","passphrase":"pp"}'],
    ['KEY', null, '{"context":"KEY"}'],
    ['KEY', '', '{"context":"KEY"}'],
  ])('%s / %s', (context, passphrase, json) => {
    expect(JSON.stringify(keyRecord(context, passphrase))).toBe(json)
  })
})
