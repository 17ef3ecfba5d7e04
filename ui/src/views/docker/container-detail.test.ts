import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'

const service = vi.hoisted(() => ({
  dockerContainerInspect: vi.fn(),
  dockerContainerLogs: vi.fn(),
  dockerContainerStats: vi.fn(),
  dockerContainerStart: vi.fn(),
  dockerContainerStop: vi.fn(),
  dockerContainerRestart: vi.fn(),
}))
vi.mock('@/service/docker', () => service)
const push = vi.fn()
vi.mock('vue-router', () => ({ useRouter: () => ({ push }) }))

import { dispatchShellEvents } from '@/shell/events'
import ContainerDetail from './container-detail.vue'

const doc = (status: string) => ({ Id: 'c0ffee', Name: '/web', State: { Status: status }, Config: { Env: ['A=b=c'] }, HostConfig: {} })

async function mountDetail(status: string) {
  service.dockerContainerInspect.mockResolvedValue(doc(status))
  const wrapper = mount(ContainerDetail, { props: { containerId: 'c0ffee00112233', sessionId: 's1', connectionKey: 'k1' }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function openTab(wrapper: Awaited<ReturnType<typeof mountDetail>>, label: string) {
  await wrapper.findAll('.n-tabs-tab').find((t) => t.text() === label)!.trigger('click')
  await flushPromises()
}

describe('container detail timers', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    for (const f of Object.values(service)) f.mockReset()
    service.dockerContainerLogs.mockResolvedValue('one\ntwo')
    service.dockerContainerStats.mockResolvedValue({ memory_stats: { usage: 1, limit: 2 } })
    window.$message = { success: vi.fn(), error: vi.fn(), warning: vi.fn() } as never
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('samples stats on its tab while running, every period, and stops off the tab and on unmount', async () => {
    const wrapper = await mountDetail('running')
    expect(service.dockerContainerStats).not.toHaveBeenCalled()
    await openTab(wrapper, '统计信息')
    expect(service.dockerContainerStats).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(5000)
    expect(service.dockerContainerStats).toHaveBeenCalledTimes(2)
    await openTab(wrapper, '基本信息')
    await vi.advanceTimersByTimeAsync(20000)
    expect(service.dockerContainerStats).toHaveBeenCalledTimes(2)
    await openTab(wrapper, '统计信息')
    expect(service.dockerContainerStats).toHaveBeenCalledTimes(3)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(20000)
    expect(service.dockerContainerStats).toHaveBeenCalledTimes(3)
  })

  it('takes no sample of a stopped container', async () => {
    const wrapper = await mountDetail('exited')
    await openTab(wrapper, '统计信息')
    await vi.advanceTimersByTimeAsync(20000)
    expect(service.dockerContainerStats).not.toHaveBeenCalled()
    // only start is enabled
    const enabled = wrapper.findAll('.detail-header button[aria-label]').map((b) => [b.attributes('aria-label'), b.attributes('disabled') === undefined])
    expect(Object.fromEntries(enabled)).toEqual({ 停止容器: false, 启动容器: true, 暂停容器: false, 重启容器: false, 打开终端: false })
  })

  it('follows the log every 2 s on its tab, keeps the choice off it, and ends on unmount', async () => {
    const wrapper = await mountDetail('running')
    await openTab(wrapper, '日志')
    expect(service.dockerContainerLogs).toHaveBeenCalledTimes(1)
    expect(service.dockerContainerLogs).toHaveBeenLastCalledWith('k1', 'c0ffee00112233', '100')
    const follow = wrapper.findAll('.detail-logs .n-checkbox').find((c) => c.text() === '实时跟踪')!
    await follow.trigger('click')
    await nextTick()
    expect(wrapper.find('.follow-badge').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(4000)
    expect(service.dockerContainerLogs).toHaveBeenCalledTimes(3)
    await openTab(wrapper, 'Inspect')
    await vi.advanceTimersByTimeAsync(10000)
    expect(service.dockerContainerLogs).toHaveBeenCalledTimes(3)
    await openTab(wrapper, '日志')
    // loaded on return, and followed again
    expect(service.dockerContainerLogs).toHaveBeenCalledTimes(4)
    await vi.advanceTimersByTimeAsync(2000)
    expect(service.dockerContainerLogs).toHaveBeenCalledTimes(5)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(10000)
    expect(service.dockerContainerLogs).toHaveBeenCalledTimes(5)
  })

  it('shows markup of a log line as text and counts the lines', async () => {
    service.dockerContainerLogs.mockResolvedValue('<b>bold</b> error\nplain')
    const wrapper = await mountDetail('running')
    await openTab(wrapper, '日志')
    const box = wrapper.find('.log-box')
    expect(box.find('b').exists()).toBe(false)
    expect(box.findAll('.log-line').map((l) => [l.text(), l.classes('error')])).toEqual([
      ['<b>bold</b> error', true],
      ['plain', false],
    ])
    expect(wrapper.find('.detail-logs .count').text()).toBe('共 2 行日志')
  })

  /** The detail inside a kept-alive page, and the other page that can be put in front of it. */
  async function mountKept(status: string) {
    service.dockerContainerInspect.mockResolvedValue(doc(status))
    const front = ref<'detail' | 'other'>('detail')
    const Detail = defineComponent({
      name: 'kept-detail',
      render: () => h(ContainerDetail, { containerId: 'c0ffee00112233', sessionId: 's1', connectionKey: 'k1' }),
    })
    const Other = defineComponent({ name: 'kept-other', render: () => h('div', 'another tab') })
    const Host = defineComponent({ render: () => h(KeepAlive, null, [front.value === 'detail' ? h(Detail) : h(Other)]) })
    const wrapper = mount(Host, { attachTo: document.body })
    await flushPromises()
    return { wrapper, front }
  }

  it.each([
    ['日志', 'dockerContainerLogs', 2000, true],
    ['统计信息', 'dockerContainerStats', 5000, false],
  ] as const)('the %s timer pauses while another tab is in front and runs again when its page is back', async (label, call, period, follows) => {
    const { wrapper, front } = await mountKept('running')
    await openTab(wrapper, label)
    if (follows) {
      await wrapper.findAll('.detail-logs .n-checkbox').find((c) => c.text() === '实时跟踪')!.trigger('click')
      await nextTick()
    }
    await vi.advanceTimersByTimeAsync(period)
    const shown = service[call].mock.calls.length
    expect(shown).toBe(2)
    front.value = 'other'
    await flushPromises()
    await vi.advanceTimersByTimeAsync(period * 5)
    expect(service[call]).toHaveBeenCalledTimes(shown)
    front.value = 'detail'
    await flushPromises()
    // loaded on return, then every period again
    expect(service[call]).toHaveBeenCalledTimes(shown + 1)
    await vi.advanceTimersByTimeAsync(period)
    expect(service[call]).toHaveBeenCalledTimes(shown + 2)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(period * 5)
    expect(service[call]).toHaveBeenCalledTimes(shown + 2)
  })

  it.each([
    ['日志', 'dockerContainerLogs'],
    ['统计信息', 'dockerContainerStats'],
  ] as const)('a %s load that fails after the view went says nothing', async (label, call) => {
    const wrapper = await mountDetail('running')
    let refuse!: (e: Error) => void
    service[call].mockReturnValue(new Promise((_, reject) => (refuse = reject)))
    await openTab(wrapper, label)
    wrapper.unmount()
    refuse(new Error('Docker会话 未找到'))
    await flushPromises()
    expect(window.$message!.error).not.toHaveBeenCalled()
  })

  // the back end's texts may begin with the page's own prefix already
  it.each([
    ['停止容器', '停止容器失败: 409 Conflict', 'dockerContainerStop', '停止容器失败: 409 Conflict'],
    ['重启容器', '500 Internal Server Error', 'dockerContainerRestart', '重启容器失败: 500 Internal Server Error'],
    ['暂停容器', '停止容器失败: 409 Conflict', 'dockerContainerStop', '暂停容器失败: 停止容器失败: 409 Conflict'],
  ] as const)('a failed %s answering "%s" says its prefix once', async (label, error, call, shown) => {
    const wrapper = await mountDetail('running')
    service[call].mockRejectedValue(new Error(error))
    await wrapper.find(`.detail-header button[aria-label="${label}"]`).trigger('click')
    await flushPromises()
    expect(window.$message!.error).toHaveBeenCalledTimes(1)
    expect(window.$message!.error).toHaveBeenLastCalledWith(shown)
  })

  // the window tells how the download ended; the page speaks only then
  it.each([
    ['日志', '导出日志', 'container-c0ffee001122-logs.txt', '日志导出成功', '日志导出失败: '],
    ['Inspect', '下载JSON', 'container-c0ffee001122-inspect.json', 'JSON数据导出成功', 'JSON数据导出失败: '],
  ])('the %s tab\'s "%s" reports a saved file only once it was written, else why not', async (label, button, name, saved, failed) => {
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined)
    URL.createObjectURL = vi.fn(() => 'blob:x')
    URL.revokeObjectURL = vi.fn()
    const wrapper = await mountDetail('running')
    await openTab(wrapper, label)
    const press = () => wrapper.findAll('button').find((b) => b.text() === button)!.trigger('click')
    await press()
    await flushPromises()
    expect(window.$message!.success).not.toHaveBeenCalled()
    dispatchShellEvents([{ event: 'export-done', payload: { name, path: '/home/u/Downloads/' + name } }])
    await flushPromises()
    expect(window.$message!.success).toHaveBeenLastCalledWith(saved)

    await press()
    dispatchShellEvents([{ event: 'export-done', payload: { name, error: 'Error opening file: Not a directory' } }])
    await flushPromises()
    expect(window.$message!.success).toHaveBeenCalledTimes(1)
    expect(window.$message!.error).toHaveBeenLastCalledWith(failed + 'Error opening file: Not a directory')
    vi.restoreAllMocks()
  })
})
