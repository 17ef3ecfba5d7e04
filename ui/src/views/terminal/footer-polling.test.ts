import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import type { Component } from 'vue'
import type { NetConnection, ProcessRow, UserLoginRecord } from '@/service/monitor'

const calls = vi.hoisted(() => ({ tree: vi.fn(), traffic: vi.fn(), logins: vi.fn() }))
vi.mock('@/service/monitor', () => ({
  sshTerminalGetProcessTree: calls.tree,
  sshTerminalKillTask: vi.fn(),
  sshTerminalKill9Task: vi.fn(),
  sshTerminalGetPrecessTrafficAnalysisList: calls.traffic,
  sshTerminalGetUserLoginInfo: calls.logins,
}))

import ProcessManager from './process-manager/index.vue'
import ProcessTrafficAnalysis from './process-traffic-analysis/index.vue'
import UserLoginInfo from './user-login-info/index.vue'

// The table asks for media queries, which the test DOM lacks.
window.matchMedia ??= ((query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList)

const processRow = (pid: string): ProcessRow => ({
  pid,
  user: 'nvtest',
  mem: '5480',
  cpu_percentage: '0.0',
  mem_percentage: '0.0',
  process: 'sleep',
  task: 'sleep 4242',
})
const connection = (pid: string): NetConnection => ({
  localIp: '127.0.0.1',
  localPort: '8080',
  remoteIp: '0.0.0.0',
  remotePort: '*',
  state: 'LISTEN',
  pid,
  procName: 'socat',
  rxBytes: 0,
  txBytes: 0,
  subset: [],
  ipCount: 0,
  connectCount: 0,
})
const login = (pid: string): UserLoginRecord => ({
  username: 'nvtest',
  terminal: 'pts/0',
  login_time: '2025-01-10 11:58',
  logout_time: null,
  duration: null,
  from_host: '127.0.0.1',
  login_status: 'Active',
  idle_time: null,
  pid,
  session_type: 'ssh',
})

interface Tab {
  name: string
  component: Component
  command: ReturnType<typeof vi.fn>
  row(pid: string): { pid: string | null }
}
const tabs: Tab[] = [
  { name: 'process-manager', component: ProcessManager, command: calls.tree, row: processRow },
  { name: 'process-traffic-analysis', component: ProcessTrafficAnalysis, command: calls.traffic, row: connection },
  { name: 'user-login-info', component: UserLoginInfo, command: calls.logins, row: login },
]

type Reply = 'rows' | 'empty' | 'failed'
interface Case {
  reply: Reply
  afterFirst: boolean
  rows: string[]
  loading: boolean
}
// A host whose answer is truly empty (a login that is not root sees no process on other users'
// sockets) must leave the loading state, and a row that is gone must leave the table.
const cases: Case[] = [
  { reply: 'rows', afterFirst: false, rows: ['2'], loading: false },
  { reply: 'empty', afterFirst: false, rows: [], loading: false },
  { reply: 'failed', afterFirst: false, rows: [], loading: true },
  { reply: 'rows', afterFirst: true, rows: ['2'], loading: false },
  { reply: 'empty', afterFirst: true, rows: [], loading: false },
  { reply: 'failed', afterFirst: true, rows: ['1'], loading: false },
]

describe.each(tabs)('$name polling', (tab) => {
  beforeEach(() => {
    vi.useFakeTimers()
    for (const command of Object.values(calls)) command.mockReset()
    window.$message = { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() } as never
  })
  afterEach(() => vi.useRealTimers())

  it.each(cases)('a reply that is $reply, after a first answer: $afterFirst', async (c) => {
    if (c.afterFirst) tab.command.mockResolvedValueOnce([tab.row('1')])
    if (c.reply === 'failed') tab.command.mockRejectedValueOnce(new Error('通道不存在'))
    else tab.command.mockResolvedValueOnce(c.reply === 'rows' ? [tab.row('2')] : [])
    const wrapper = mount(tab.component, { props: { channelId: 'c1', active: true } })
    const vm = wrapper.vm as unknown as { rows: Array<{ pid: string | null }>; loading: boolean }
    await flushPromises()
    if (c.afterFirst) {
      expect(vm.rows.map((r) => r.pid)).toEqual(['1'])
      await vi.advanceTimersByTimeAsync(2000)
    }
    expect(tab.command).toHaveBeenCalledTimes(c.afterFirst ? 2 : 1)
    expect(vm.rows.map((r) => r.pid)).toEqual(c.rows)
    expect(vm.loading).toBe(c.loading)
    expect(wrapper.find('.n-data-table').classes('n-data-table--loading')).toBe(c.loading)
    expect(window.$message!.error).not.toHaveBeenCalled()
    expect(window.$message!.warning).not.toHaveBeenCalled()
    wrapper.unmount()
  })
})
