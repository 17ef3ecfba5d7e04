import { describe, expect, it } from 'vitest'
import { SessionType } from '@/service/session'
import { directProxy } from '@/components/proxy-form/proxy'
import { buildDockerDto, buildRdpDto, buildTelnetDto, loadRdpRecord, newRdpRecord } from './network-dto'

describe('network session records', () => {
  it('Telnet through a jump host sends the fixed timeout and only the jump id', () => {
    const dto = buildTelnetDto(
      { sessionName: 'sw', order: 2 },
      { sessionName: 'old', groupName: '网络', icon: 'mdi:network' },
      { host: '10.0.0.9', port: 23, proxyType: { ...directProxy(), type: 'jumpHost', jumpHostId: 'j', host: 'x' } },
    )
    expect(dto).toEqual({
      sessionName: 'sw',
      groupName: '网络',
      order: 2,
      type: SessionType.Telnet,
      icon: 'mdi:network',
      host: '10.0.0.9',
      port: 23,
      connectTimeout: 30,
      proxyType: { type: 'jumpHost', jumpHostId: 'j' },
    })
  })

  it('Docker through HTTP without credentials sends no auth; blank group saves ungrouped', () => {
    const dto = buildDockerDto(
      { sessionName: 'd', groupName: '' , order: 0, type: SessionType.Docker },
      {},
      { ip: '10.0.0.2', port: 2375, proxyType: { ...directProxy(), type: 'http', host: 'p', port: 3128 } },
    )
    expect(dto).toMatchObject({
      groupName: '未分组',
      type: SessionType.Docker,
      proxyType: { type: 'http', host: 'p', port: 3128, auth: null },
    })
  })
})

describe('RDP records', () => {
  it.each([
    ['no user name and password', { username: '', password: '' }, []],
    ['user name only', { username: 'admin', password: '' }, ['username']],
    ['both', { username: 'admin', password: 'CIPHER' }, ['username', 'password']],
  ])('%s', (_, fields, present) => {
    const dto = buildRdpDto({ sessionName: 'w' }, {}, { ...newRdpRecord(), host: 'h', ...fields })
    expect(['username', 'password'].filter((k) => k in dto)).toEqual(present)
    expect(dto).toMatchObject({ type: SessionType.Rdp, port: 3389, width: 1920, height: 1080, keyboardHookMode: 2 })
  })

  it('a loaded record keeps the defaults where it has no value', () => {
    expect(loadRdpRecord({ host: 'h', fullscreen: false, username: null, keyboardHookMode: 0 })).toEqual({
      ...newRdpRecord(),
      host: 'h',
      fullscreen: false,
      keyboardHookMode: 0,
    })
  })
})
