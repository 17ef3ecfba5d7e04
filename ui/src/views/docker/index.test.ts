import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { tabRemoved$ } from '@/store/modules/tab'

const docker = vi.hoisted(() => ({
  dockerOpen: vi.fn(),
  dockerPing: vi.fn(),
  dockerClose: vi.fn(),
  dockerListContainers: vi.fn(),
  dockerListImages: vi.fn(),
  dockerListNetworks: vi.fn(),
  dockerListVolumes: vi.fn(),
  dockerBatchStartContainers: vi.fn(),
  dockerContainerRemove: vi.fn(),
  dockerContainerRestart: vi.fn(),
  dockerContainerStart: vi.fn(),
  dockerContainerStop: vi.fn(),
  dockerImagePull: vi.fn(),
  dockerImageRemove: vi.fn(),
}))
const terminal = vi.hoisted(() => ({ buildDockerOpenRequest: vi.fn() }))
vi.mock('@/service/docker', () => docker)
vi.mock('@/service/terminal', () => terminal)
vi.mock('vue-router', () => ({ useRoute: () => ({ fullPath: '/norvik/docker?sessionId=s1', query: { sessionId: 's1' } }), useRouter: () => ({ push: vi.fn() }) }))

import DockerPage from './index.vue'

const messages = { success: vi.fn(), error: vi.fn(), warning: vi.fn() }

// every page a test mounted goes with it: a page left behind would close its connection on the next one's tab
const mounted: { unmount(): void }[] = []

async function mountPage() {
  const wrapper = mount(DockerPage, { attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}
const header = (w: Awaited<ReturnType<typeof mountPage>>) => w.find('.docker-header').text()
const disabledTabs = (w: Awaited<ReturnType<typeof mountPage>>) => w.findAll('.n-tabs-tab--disabled').length

describe('the Docker host page connection', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    for (const f of [...Object.values(docker), ...Object.values(terminal), ...Object.values(messages)]) f.mockReset()
    window.$message = messages as never
    docker.dockerListContainers.mockResolvedValue([])
    docker.dockerClose.mockResolvedValue(null)
  })
  afterEach(() => {
    for (const w of mounted.splice(0)) {
      try {
        w.unmount()
      } catch {
        // the test unmounted it itself
      }
    }
    document.body.innerHTML = ''
  })

  it('a session that is gone leaves the page unconnected with its text, and opens nothing', async () => {
    terminal.buildDockerOpenRequest.mockRejectedValue(new Error('docker session[s1]不存在'))
    const w = await mountPage()
    expect(docker.dockerOpen).not.toHaveBeenCalled()
    expect(header(w)).toContain('未连接')
    expect(header(w)).toContain('docker session[s1]不存在')
    expect(disabledTabs(w)).toBe(4)
  })

  it('a failed ping is a lost connection; a failed list after a good ping is only a list failure', async () => {
    terminal.buildDockerOpenRequest.mockResolvedValue({ sessionId: 's1' })
    docker.dockerOpen.mockResolvedValue('key1')
    docker.dockerPing.mockRejectedValueOnce(new Error('refused'))
    const w = await mountPage()
    expect(messages.error).toHaveBeenLastCalledWith('连接Docker失败: refused')
    expect(header(w)).toContain('未连接')
    expect(header(w)).toContain('refused')
    expect(docker.dockerListContainers).not.toHaveBeenCalled()

    docker.dockerPing.mockResolvedValue('OK')
    docker.dockerListContainers.mockRejectedValue(new Error('500 boom'))
    await w.find('.docker-header button[aria-label="刷新"]').trigger('click')
    await flushPromises()
    expect(docker.dockerPing).toHaveBeenLastCalledWith('key1')
    expect(docker.dockerOpen).toHaveBeenCalledTimes(1)
    expect(messages.error).toHaveBeenLastCalledWith('加载容器列表失败: 500 boom')
    expect(header(w)).toContain('已连接')
    expect(header(w)).not.toContain('boom')
    expect(disabledTabs(w)).toBe(0)
  })

  /** A call that answers when the test says so. */
  function pending<T>() {
    let answer!: (value: T) => void
    let refuse!: (e: Error) => void
    const promise = new Promise<T>((resolve, reject) => {
      answer = resolve
      refuse = reject
    })
    return { promise, answer, refuse }
  }
  const refreshButton = (w: Awaited<ReturnType<typeof mountPage>>) => w.find('.docker-header button[aria-label="刷新"]')

  it('a refresh pressed while the first open is on its way opens nothing more', async () => {
    terminal.buildDockerOpenRequest.mockResolvedValue({ sessionId: 's1' })
    const open = pending<string>()
    docker.dockerOpen.mockReturnValue(open.promise)
    docker.dockerPing.mockResolvedValue('OK')
    const w = await mountPage()
    await refreshButton(w).trigger('click')
    await refreshButton(w).trigger('click')
    await flushPromises()
    expect(docker.dockerOpen).toHaveBeenCalledTimes(1)
    open.answer('key1')
    await flushPromises()
    expect(header(w)).toContain('已连接')
    expect(docker.dockerOpen).toHaveBeenCalledTimes(1)
    expect(docker.dockerPing).toHaveBeenCalledTimes(1)
    // connected, a refresh pings again on the same connection
    await refreshButton(w).trigger('click')
    await flushPromises()
    expect(docker.dockerPing).toHaveBeenCalledTimes(2)
    expect(docker.dockerOpen).toHaveBeenCalledTimes(1)
  })

  // the two ways a page goes: its tab is closed (announced, then unmounted), or it is unmounted alone
  const endings: [string, (w: Awaited<ReturnType<typeof mountPage>>) => void][] = [
    ['its tab closes', (w) => {
      tabRemoved$.next('/norvik/docker?sessionId=s1')
      w.unmount()
    }],
    ['it is unmounted', (w) => w.unmount()],
  ]

  it.each(endings)('a page that goes while its open is on its way (%s) closes what the open returns, once, and says nothing', async (_, end) => {
    terminal.buildDockerOpenRequest.mockResolvedValue({ sessionId: 's1' })
    const open = pending<string>()
    docker.dockerOpen.mockReturnValue(open.promise)
    docker.dockerClose.mockResolvedValue(null)
    const w = await mountPage()
    end(w)
    expect(docker.dockerClose).not.toHaveBeenCalled()
    open.answer('key1')
    await flushPromises()
    expect(docker.dockerClose).toHaveBeenCalledTimes(1)
    expect(docker.dockerClose).toHaveBeenCalledWith('key1')
    expect(docker.dockerPing).not.toHaveBeenCalled()
    expect(messages.error).not.toHaveBeenCalled()
  })

  it.each(endings)('a page that goes while its open fails (%s) closes nothing and says nothing', async (_, end) => {
    terminal.buildDockerOpenRequest.mockResolvedValue({ sessionId: 's1' })
    const open = pending<string>()
    docker.dockerOpen.mockReturnValue(open.promise)
    const w = await mountPage()
    end(w)
    open.refuse(new Error('Docker连接失败: 500'))
    await flushPromises()
    expect(docker.dockerClose).not.toHaveBeenCalled()
    expect(messages.error).not.toHaveBeenCalled()
  })

  it('a page that goes while the password is still asked opens nothing', async () => {
    const asked = pending<unknown>()
    terminal.buildDockerOpenRequest.mockReturnValue(asked.promise)
    const w = await mountPage()
    w.unmount()
    asked.answer({ sessionId: 's1' })
    await flushPromises()
    expect(docker.dockerOpen).not.toHaveBeenCalled()
    expect(docker.dockerClose).not.toHaveBeenCalled()
  })

  it.each(endings)('a connected page that goes (%s) closes its connection once', async (_, end) => {
    terminal.buildDockerOpenRequest.mockResolvedValue({ sessionId: 's1' })
    docker.dockerOpen.mockResolvedValue('key1')
    docker.dockerPing.mockResolvedValue('OK')
    docker.dockerClose.mockResolvedValue(null)
    const w = await mountPage()
    expect(header(w)).toContain('已连接')
    // another tab closing is not this page's end
    tabRemoved$.next('/norvik/docker?sessionId=s2')
    expect(docker.dockerClose).not.toHaveBeenCalled()
    end(w)
    tabRemoved$.next('/norvik/docker?sessionId=s1')
    await flushPromises()
    expect(docker.dockerClose).toHaveBeenCalledTimes(1)
    expect(docker.dockerClose).toHaveBeenCalledWith('key1')
  })

  it('a list answering after the page went says nothing', async () => {
    terminal.buildDockerOpenRequest.mockResolvedValue({ sessionId: 's1' })
    docker.dockerOpen.mockResolvedValue('key1')
    docker.dockerPing.mockResolvedValue('OK')
    docker.dockerClose.mockResolvedValue(null)
    const list = pending<never>()
    docker.dockerListContainers.mockReturnValue(list.promise)
    const w = await mountPage()
    w.unmount()
    list.refuse(new Error('Docker会话 未找到'))
    await flushPromises()
    expect(messages.error).not.toHaveBeenCalled()
  })
})
