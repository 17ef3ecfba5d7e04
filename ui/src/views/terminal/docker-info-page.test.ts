import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

const service = vi.hoisted(() => ({
  sshDockerGetContainers: vi.fn(),
  sshDockerStartContainer: vi.fn(),
  sshDockerStopContainer: vi.fn(),
  sshDockerDeleteContainer: vi.fn(),
  sshDockerGetEnterCmd: vi.fn(),
}))
vi.mock('@/service/docker', () => service)

import DockerInfoPage from './docker-info-page.vue'

const row = (names: string, status: string) => ({ container_id: names + '-id', image: 'bb', command: 'sh', created: 'now', status, ports: '', names })

describe('the footer Docker tab', () => {
  const messages = { success: vi.fn(), error: vi.fn(), warning: vi.fn() }
  beforeEach(() => {
    vi.useFakeTimers()
    for (const f of [...Object.values(service), ...Object.values(messages)]) f.mockReset()
    window.$message = messages as never
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('polls every 5 s only while it is the current tab', async () => {
    service.sshDockerGetContainers.mockResolvedValue([row('web', 'Up 2 hours'), row('db', 'Exited (0) 1 hour ago')])
    const wrapper = mount(DockerInfoPage, { props: { channelId: 'c1', active: true }, attachTo: document.body })
    await flushPromises()
    expect(service.sshDockerGetContainers).toHaveBeenCalledTimes(1)
    expect(wrapper.find('.total').text()).toBe('总计: 2 个容器')
    await vi.advanceTimersByTimeAsync(5000)
    expect(service.sshDockerGetContainers).toHaveBeenCalledTimes(2)
    expect(wrapper.findAll('tbody tr')).toHaveLength(2)
    await wrapper.setProps({ active: false })
    await vi.advanceTimersByTimeAsync(30000)
    expect(service.sshDockerGetContainers).toHaveBeenCalledTimes(2)
    await wrapper.setProps({ active: true })
    await flushPromises()
    expect(service.sshDockerGetContainers).toHaveBeenCalledTimes(3)
    wrapper.unmount()
  })

  // what the next poll answers after two rows were shown
  it.each([
    ['nothing (the last container was deleted): the table empties', () => Promise.resolve([]), [], '总计: 0 个容器'],
    ['other rows: they replace the shown ones', () => Promise.resolve([row('cache', 'Up 1 second')]), ['cache'], '总计: 1 个容器'],
    ['a failed command: the rows stay, and nothing is said', () => Promise.reject(new Error('Command exited with status: Some(1)')), ['web', 'db'], '总计: 2 个容器'],
  ])('a poll answering %s', async (_, next, names, total) => {
    service.sshDockerGetContainers.mockResolvedValueOnce([row('web', 'Up 2 hours'), row('db', 'Exited (0) 1 hour ago')]).mockImplementation(next)
    const wrapper = mount(DockerInfoPage, { props: { channelId: 'c1', active: true }, attachTo: document.body })
    await flushPromises()
    expect(wrapper.findAll('tbody tr').filter((r) => !r.find('.n-data-table-td--empty').exists())).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(5000)
    expect(service.sshDockerGetContainers).toHaveBeenCalledTimes(2)
    const shown = wrapper
      .findAll('tbody tr')
      .filter((r) => !r.find('.n-data-table-td--empty').exists())
      .map((r) => r.findAll('td')[1].text())
    expect(shown).toEqual(names)
    expect(wrapper.find('.total').text()).toBe(total)
    expect(messages.error).not.toHaveBeenCalled()
    wrapper.unmount()
  })

  it('enables the buttons by state and words the results', async () => {
    service.sshDockerGetContainers.mockResolvedValue([row('web', 'Up 2 hours'), row('db', 'Exited (0) 1 hour ago')])
    service.sshDockerGetEnterCmd.mockResolvedValue('docker exec -it web-id /bin/bash')
    service.sshDockerStopContainer.mockRejectedValue(new Error('no'))
    const wrapper = mount(DockerInfoPage, { props: { channelId: 'c1', active: true }, attachTo: document.body })
    await flushPromises()
    const buttons = (name: string) => {
      const tr = wrapper.findAll('tbody tr').find((r) => r.text().includes(name))!
      return Object.fromEntries(tr.findAll('button[aria-label]').map((b) => [b.attributes('aria-label'), b]))
    }
    const enabled = (name: string) => Object.fromEntries(Object.entries(buttons(name)).map(([k, b]) => [k, b.attributes('disabled') === undefined]))
    expect(enabled('web')).toEqual({ 停止容器: true, 启动容器: false, 打开终端: true, 删除容器: true })
    expect(enabled('db')).toEqual({ 停止容器: false, 启动容器: true, 打开终端: false, 删除容器: true })

    await buttons('web')['打开终端'].trigger('click')
    await flushPromises()
    expect(wrapper.emitted('execute')).toEqual([['docker exec -it web-id /bin/bash']])
    expect(messages.success).toHaveBeenLastCalledWith('已发送进入容器 web 的命令')
    await buttons('web')['停止容器'].trigger('click')
    await flushPromises()
    expect(messages.error).toHaveBeenLastCalledWith('停止容器失败')
    await buttons('db')['删除容器'].trigger('click')
    await flushPromises()
    expect(service.sshDockerDeleteContainer).toHaveBeenCalledWith('c1', 'db-id')
    expect(messages.success).toHaveBeenLastCalledWith('容器 db 删除命令已发送')
    wrapper.unmount()
  })
})
