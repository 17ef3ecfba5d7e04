import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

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

async function mountPage() {
  const wrapper = mount(DockerPage, { attachTo: document.body })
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
  })
  afterEach(() => {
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
})
