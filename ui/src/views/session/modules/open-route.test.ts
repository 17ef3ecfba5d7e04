import { describe, expect, it, vi } from 'vitest'
import { SessionType, type SessionListItem } from '@/service/session'
import { buildBatchRoutes, buildOpenRoute, pushInReverse } from './open-route'

const item = (id: string, sessionType: SessionType, address: string | null = '10.0.0.1:22'): SessionListItem => ({
  sessionId: id,
  sessionName: `name-${id}`,
  icon: 'mdi:ssh',
  address,
  sessionType,
})

describe('buildOpenRoute', () => {
  it.each([
    [SessionType.Ssh, 'norvik_terminal', { isLocal: 'false', sessionType: '0', address: '10.0.0.1:22' }],
    [SessionType.Telnet, 'norvik_terminal', { isLocal: 'false', sessionType: '4', address: '10.0.0.1:22' }],
    [SessionType.LocalShell, 'norvik_terminal', { isLocal: 'true', sessionType: '3' }],
    [SessionType.Docker, 'norvik_docker', { sessionType: '5', address: '10.0.0.1:22' }],
  ])('kind %i opens %s', (type, name, query) => {
    const route = buildOpenRoute(item('a', type), 'chan') as { name: string; query: Record<string, string>; hash: string }
    expect(route.name).toBe(name)
    expect(route.hash).toBe('#DEMO_HASH')
    expect(route.query).toEqual({ sessionId: 'a', channelId: 'chan', title: 'name-a', icon: 'mdi:ssh', ...query })
  })

  it('an RDP row opens no tab', () => {
    expect(buildOpenRoute(item('r', SessionType.Rdp), 'c')).toBeNull()
  })
})

describe('batch open', () => {
  it('two SSH and one RDP: two routes in check order, pushed last first 1500 ms apart', async () => {
    vi.useFakeTimers()
    const rows = [item('a', SessionType.Ssh), item('r', SessionType.Rdp), item('b', SessionType.Ssh)]
    let n = 0
    const routes = buildBatchRoutes(['b', 'r', 'a'], rows, () => `c${n++}`)
    expect(routes.map((r) => (r as { query: { sessionId: string } }).query.sessionId)).toEqual(['b', 'a'])
    const pushed: string[] = []
    const done = pushInReverse(routes, (r) => pushed.push((r as { query: { sessionId: string } }).query.sessionId))
    await vi.advanceTimersByTimeAsync(0)
    expect(pushed).toEqual(['a'])
    await vi.advanceTimersByTimeAsync(1499)
    expect(pushed).toEqual(['a'])
    await vi.advanceTimersByTimeAsync(1)
    expect(pushed).toEqual(['a', 'b'])
    await vi.advanceTimersByTimeAsync(1500)
    await done
    vi.useRealTimers()
  })

  it('every route has its own channel id', () => {
    const rows = [item('a', SessionType.Ssh)]
    let n = 0
    const routes = buildBatchRoutes(['a', 'a'], rows, () => `c${n++}`)
    expect(routes.map((r) => (r as { query: { channelId: string } }).query.channelId)).toEqual(['c0', 'c1'])
  })
})
