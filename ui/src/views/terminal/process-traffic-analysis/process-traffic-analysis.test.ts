import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import type { NetConnection } from '@/service/monitor'

const calls = vi.hoisted(() => ({ traffic: vi.fn(), invoke: vi.fn() }))
vi.mock('@/shell', () => ({ invoke: calls.invoke }))

import { sshTerminalGetPrecessTrafficAnalysisList } from '@/service/monitor'

// The table asks for media queries, which the test DOM lacks.
window.matchMedia ??= ((query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList)

const conn = (pid: string, localPort: string, subset: NetConnection[] = []): NetConnection => ({
  localIp: '0.0.0.0',
  localPort,
  remoteIp: '0.0.0.0',
  remotePort: '*',
  state: subset.length ? 'LISTEN' : 'ESTAB',
  pid,
  procName: 'sshd',
  rxBytes: 10,
  txBytes: 20,
  subset,
  ipCount: subset.length,
  connectCount: subset.length,
})

type Vm = {
  rows: NetConnection[]
  details: NetConnection[]
  selectedKey: string | null
  onFilter(which: 'pid' | 'port', text: string | null): void
  select(row: NetConnection): void
}

describe('traffic command', () => {
  it('leaves out a filter until it was typed, and sends an empty one as it stands', async () => {
    calls.invoke.mockResolvedValue([])
    await sshTerminalGetPrecessTrafficAnalysisList('c1', null, null)
    expect(calls.invoke).toHaveBeenLastCalledWith('ssh_terminal_get_precess_traffic_analysis_list', { channelId: 'c1' })
    await sshTerminalGetPrecessTrafficAnalysisList('c1', '', '22')
    expect(calls.invoke).toHaveBeenLastCalledWith('ssh_terminal_get_precess_traffic_analysis_list', {
      channelId: 'c1',
      pid: '',
      port: '22',
    })
  })
})

describe('process-traffic-analysis', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    calls.invoke.mockReset()
  })
  afterEach(() => vi.useRealTimers())

  async function mounted() {
    const { default: ProcessTrafficAnalysis } = await import('./index.vue')
    const wrapper = mount(ProcessTrafficAnalysis, { props: { channelId: 'c1', active: true } })
    return { wrapper, vm: wrapper.vm as unknown as Vm }
  }

  it('queries at once on a filter change, and a tick asked with the old filters is dropped', async () => {
    const sent: Array<Record<string, unknown>> = []
    const answers: Array<(rows: NetConnection[]) => void> = []
    calls.invoke.mockImplementation((_name: string, args: Record<string, unknown>) => {
      sent.push(args)
      return new Promise((resolve) => answers.push(resolve))
    })
    const { wrapper, vm } = await mounted()
    expect(sent).toEqual([{ channelId: 'c1' }])
    vm.onFilter('port', '22')
    expect(sent[1]).toEqual({ channelId: 'c1', port: '22' })
    vm.onFilter('pid', '812')
    expect(sent[2]).toEqual({ channelId: 'c1', pid: '812', port: '22' })
    answers[2]([conn('812', '22', [conn('900', '22')])])
    await flushPromises()
    answers[0]([conn('1', '80'), conn('2', '443')]) // the first tick lands late, unfiltered
    answers[1]([])
    await flushPromises()
    expect(vm.rows.map((r) => r.pid)).toEqual(['812'])
    // A filter whose reply is empty empties the list.
    vm.onFilter('pid', '4242')
    answers[3]([])
    await flushPromises()
    expect(vm.rows).toEqual([])
    wrapper.unmount()
  })

  it('keeps the selected group and its details while the list refreshes', async () => {
    calls.invoke.mockResolvedValue([conn('812', '22', [conn('900', '22')])])
    const { wrapper, vm } = await mounted()
    await flushPromises()
    vm.select(vm.rows[0])
    expect(vm.selectedKey).toBe('0.0.0.022812')
    expect(vm.details.map((r) => r.pid)).toEqual(['900'])
    calls.invoke.mockResolvedValue([conn('812', '22', [conn('901', '22'), conn('902', '22')])])
    await vi.advanceTimersByTimeAsync(2000)
    expect(vm.rows[0].subset.map((r) => r.pid)).toEqual(['901', '902'])
    expect(vm.selectedKey).toBe('0.0.0.022812')
    expect(vm.details.map((r) => r.pid)).toEqual(['900'])
    wrapper.unmount()
  })

  it('polls every 2 s only while its tab is active', async () => {
    calls.invoke.mockResolvedValue([conn('812', '22')])
    const { wrapper } = await mounted()
    expect(calls.invoke).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(2000)
    expect(calls.invoke).toHaveBeenCalledTimes(2)
    await wrapper.setProps({ active: false })
    await vi.advanceTimersByTimeAsync(6000)
    expect(calls.invoke).toHaveBeenCalledTimes(2)
    await wrapper.setProps({ active: true })
    expect(calls.invoke).toHaveBeenCalledTimes(3)
    wrapper.unmount()
  })
})
