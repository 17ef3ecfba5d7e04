import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import type { ProcessRow } from '@/service/monitor'

const calls = vi.hoisted(() => ({ tree: vi.fn(), kill: vi.fn(), kill9: vi.fn() }))
vi.mock('@/service/monitor', () => ({
  sshTerminalGetProcessTree: calls.tree,
  sshTerminalKillTask: calls.kill,
  sshTerminalKill9Task: calls.kill9,
}))

import ProcessManager from './index.vue'

// The table asks for media queries, which the test DOM lacks.
window.matchMedia ??= ((query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList)

const row = (pid: string, task = 'sleep 4242'): ProcessRow => ({
  pid,
  user: 'nvtest',
  mem: '5480',
  cpu_percentage: '0.0',
  mem_percentage: '0.0',
  process: 'sleep',
  task,
})

type Vm = { rows: ProcessRow[]; locked: boolean; search: string | null; onSearch(t: string): Promise<void> }

describe('process-manager', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    calls.tree.mockReset()
  })
  afterEach(() => vi.useRealTimers())

  it('polls every 2 s only while its tab is active', async () => {
    calls.tree.mockResolvedValue([row('1')])
    const wrapper = mount(ProcessManager, { props: { channelId: 'c1', active: true } })
    expect(calls.tree).toHaveBeenCalledTimes(1)
    expect(calls.tree).toHaveBeenLastCalledWith('c1', null)
    await vi.advanceTimersByTimeAsync(2000)
    expect(calls.tree).toHaveBeenCalledTimes(2)
    await wrapper.setProps({ active: false })
    await vi.advanceTimersByTimeAsync(6000)
    expect(calls.tree).toHaveBeenCalledTimes(2)
    await wrapper.setProps({ active: true })
    expect(calls.tree).toHaveBeenCalledTimes(3)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(6000)
    expect(calls.tree).toHaveBeenCalledTimes(3)
  })

  it('keeps its rows on a failed reply, empties them on an empty one and drops a reply that lands while locked', async () => {
    let answer: (rows: ProcessRow[]) => void = () => undefined
    calls.tree
      .mockResolvedValueOnce([row('1')])
      .mockRejectedValueOnce(new Error('通道不存在'))
      .mockResolvedValueOnce([])
      .mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    const wrapper = mount(ProcessManager, { props: { channelId: 'c1', active: true } })
    const vm = wrapper.vm as unknown as Vm
    await flushPromises()
    expect(vm.rows.map((r) => r.pid)).toEqual(['1'])
    await vi.advanceTimersByTimeAsync(2000)
    expect(vm.rows.map((r) => r.pid)).toEqual(['1'])
    await vi.advanceTimersByTimeAsync(2000)
    expect(vm.rows).toEqual([])
    await vi.advanceTimersByTimeAsync(2000) // the fourth request is in flight
    vm.locked = true
    answer([row('2')])
    await flushPromises()
    expect(vm.rows).toEqual([])
    // While locked no tick goes out.
    const sent = calls.tree.mock.calls.length
    await vi.advanceTimersByTimeAsync(6000)
    expect(calls.tree.mock.calls.length).toBe(sent)
    wrapper.unmount()
  })

  it('queries at once with the typed text and unlocks when it settles', async () => {
    calls.tree.mockResolvedValue([row('1')])
    const wrapper = mount(ProcessManager, { props: { channelId: 'c1', active: true } })
    const vm = wrapper.vm as unknown as Vm
    await flushPromises()
    calls.tree.mockResolvedValueOnce([row('7', 'nginx')])
    const pending = vm.onSearch('NGINX')
    expect(vm.locked).toBe(true)
    await pending
    expect(calls.tree).toHaveBeenLastCalledWith('c1', 'NGINX')
    expect(vm.locked).toBe(false)
    expect(vm.rows.map((r) => r.pid)).toEqual(['7'])
    calls.tree.mockRejectedValueOnce(new Error('x'))
    await vm.onSearch('other')
    expect(vm.locked).toBe(false)
    expect(vm.rows.map((r) => r.pid)).toEqual(['7'])
    wrapper.unmount()
  })
})
