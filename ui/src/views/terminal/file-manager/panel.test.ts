import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { FileInfo } from '@/service/file_manager'
import { hotkey$ } from '@/utils/hotkey'
import { ViewFocusManager, FocusKind } from '@/utils/terminal/view-focus-manager'
import { useAppStore } from '@/store/modules/app'
import { NDropdown } from 'naive-ui'

const calls = vi.hoisted(() => ({ list: vi.fn(), open: vi.fn(), openFile: vi.fn(), download: vi.fn(), dialog: vi.fn() }))
vi.mock('@/service/file_manager', () => ({
  sftpOpenSftp: calls.open,
  getFileInfos: calls.list,
  openFile: calls.openFile,
  downloadFile: calls.download,
  getFavorites: vi.fn().mockResolvedValue([]),
}))
vi.mock('@/shell/services', async (original) => ({
  ...(await original<typeof import('@/shell/services')>()),
  openDialog: calls.dialog,
}))
vi.mock('@/service/setting', () => ({ getTerminal: vi.fn().mockResolvedValue({ ftpDefaultEditor: 'local' }) }))
const built = vi.hoisted(() => ({ request: vi.fn() }))
vi.mock('@/service/terminal', () => ({ buildSftpConnectRequest: built.request }))

import FileManager from './index.vue'

const entry = (dir: string, name: string, type: FileInfo['type'] = 'file', size = 1): FileInfo => ({
  path: (dir === '/' ? '' : dir) + '/' + name,
  name,
  size,
  type,
  modifyDate: '2026-01-01 00:00:00',
  permissions: { other: [], group: [], owner: [] },
  permissionsStr: 'rw-r--r--',
  collection: false,
})

function mountPanel(link = { followTheShell: true, shellCurrentDir: '/srv', fileManagerCurrentDir: '/' }) {
  const view = new ViewFocusManager().createView('c1')
  const wrapper = mount(FileManager, {
    props: { channelId: 'c1', sessionId: 's1', fileManagerInfo: link, initDto: {}, hiddenFile: false, view },
    attachTo: document.body,
  })
  return { wrapper, view, link }
}

const names = (w: ReturnType<typeof mountPanel>['wrapper']) =>
  w.findAll('tbody tr:not(.fm-spacer) .fm-name').map((n) => n.text())
const row = (w: ReturnType<typeof mountPanel>['wrapper'], path: string) => w.get(`tr[data-path="${path}"]`)

describe('file-manager panel', () => {
  const messages = { info: vi.fn(), error: vi.fn(), success: vi.fn() }
  beforeEach(() => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    calls.list.mockReset()
    calls.open.mockReset().mockResolvedValue(undefined)
    calls.openFile.mockReset().mockResolvedValue(undefined)
    calls.download.mockReset().mockResolvedValue(undefined)
    calls.dialog.mockReset()
    for (const m of Object.values(messages)) m.mockReset()
    ;(window as unknown as { $message: typeof messages }).$message = messages
  })
  afterEach(() => {
    document.body.innerHTML = ''
    vi.useRealTimers()
  })

  it('starts in the shell directory, sends one listing for a burst, and stops following elsewhere', async () => {
    calls.list.mockImplementation(async (_c: string, path: string) =>
      path === '/srv' ? [entry('/srv', 'a', 'dir'), entry('/srv', 'b', 'dir')] : [],
    )
    const { wrapper, link } = mountPanel()
    await flushPromises()
    await vi.advanceTimersByTimeAsync(300)
    expect(calls.list.mock.calls.map((c) => c[1])).toEqual(['/srv'])
    expect(messages.info).not.toHaveBeenCalled()

    await row(wrapper, '/srv/a').trigger('dblclick')
    await vi.advanceTimersByTimeAsync(100)
    await row(wrapper, '/srv/b').trigger('dblclick')
    await vi.advanceTimersByTimeAsync(300)
    expect(calls.list.mock.calls.map((c) => c[1])).toEqual(['/srv', '/srv/b'])
    expect(messages.info).toHaveBeenCalledWith('已退出 跟随Shell')
    expect(link.followTheShell).toBe(false)
    expect(link.fileManagerCurrentDir).toBe('/srv/b')
  })

  it('selects with Ctrl and Shift, and copies the selection by hotkey only while it has the focus', async () => {
    calls.list.mockResolvedValue(['a', 'b', 'c', 'd'].map((n) => entry('/srv', n)))
    const { wrapper, view } = mountPanel()
    await flushPromises()
    await vi.advanceTimersByTimeAsync(300)

    await row(wrapper, '/srv/b').trigger('click')
    await row(wrapper, '/srv/d').trigger('click', { shiftKey: true })
    await row(wrapper, '/srv/c').trigger('click', { ctrlKey: true })
    expect(wrapper.findAll('tr.selected').map((r) => r.attributes('data-path'))).toEqual(['/srv/b', '/srv/d'])

    // The clicks gave the panel the focus; a click elsewhere in the window takes the keys away.
    const store = useAppStore()
    document.body.click()
    hotkey$.next('ctrl-c')
    await vi.advanceTimersByTimeAsync(300)
    expect(store.getCopyInfo()).toBeNull()

    view.emitFocused(FocusKind.FILE_MANAGER)
    hotkey$.next('ctrl-c')
    hotkey$.next('copy')
    await vi.advanceTimersByTimeAsync(200)
    expect(messages.info.mock.calls.filter((c) => c[0] === '复制文件')).toHaveLength(1)
    const copied = store.getCopyInfo() as { channelId: string; paths: FileInfo[] }
    expect(copied.channelId).toBe('c1')
    expect(copied.paths.map((p) => p.name)).toEqual(['b', 'd'])

    // Another view taking the focus takes the keys too.
    store.setCopyInfo(null)
    view.emitFocused(FocusKind.TERMINAL)
    hotkey$.next('copy')
    await vi.advanceTimersByTimeAsync(300)
    expect(store.getCopyInfo()).toBeNull()
  })

  it('ends its loading with the text of a failed open, and lists nothing', async () => {
    calls.open.mockRejectedValue('验证失败：用户名或密码错误')
    const { wrapper } = mountPanel()
    await flushPromises()
    await vi.advanceTimersByTimeAsync(300)
    expect(messages.error.mock.calls).toEqual([['验证失败：用户名或密码错误']])
    expect(wrapper.find('.n-spin-body').exists()).toBe(false)
    expect(calls.list).not.toHaveBeenCalled()
  })

  it('opens with the request its tab\'s session gives, built before the first try (which asks what the tab lacks)', async () => {
    built.request.mockReset().mockResolvedValue({ sessionId: 's1', pwd: 'typed' })
    calls.list.mockResolvedValue([])
    const view = new ViewFocusManager().createView('c1')
    const tab = { sessionId: 's1', channelId: 'c1' }
    mount(FileManager, {
      props: { channelId: 'c1', sessionId: 's1', fileManagerInfo: { followTheShell: false, shellCurrentDir: '/', fileManagerCurrentDir: '/' }, initDto: tab, hiddenFile: false, view },
      attachTo: document.body,
    })
    await flushPromises()
    await vi.advanceTimersByTimeAsync(300)
    expect(built.request.mock.calls.map((c) => c[0])).toEqual([tab])
    // one login, with the secret: the server never sees a try without it
    expect(calls.open.mock.calls).toEqual([[{ sessionId: 's1', pwd: 'typed' }, 'c1']])
    expect(messages.error).not.toHaveBeenCalled()
    expect(calls.list).toHaveBeenCalled()
  })

  it('a panel closed while its user is still asked opens nothing once the answer comes', async () => {
    let answer: (req: unknown) => void = () => {}
    built.request.mockReset().mockReturnValue(new Promise((resolve) => (answer = resolve)))
    const view = new ViewFocusManager().createView('c1')
    const wrapper = mount(FileManager, {
      props: { channelId: 'c1', sessionId: 's1', fileManagerInfo: { followTheShell: false, shellCurrentDir: '/', fileManagerCurrentDir: '/' }, initDto: { sessionId: 's1', channelId: 'c1' }, hiddenFile: false, view },
      attachTo: document.body,
    })
    await flushPromises()
    wrapper.unmount()
    answer({ sessionId: 's1', pwd: 'typed' })
    await flushPromises()
    await vi.advanceTimersByTimeAsync(300)
    expect(calls.open).not.toHaveBeenCalled()
    expect(calls.list).not.toHaveBeenCalled()
    expect(messages.error).not.toHaveBeenCalled()
  })

  async function openRowMenu(wrapper: ReturnType<typeof mountPanel>['wrapper'], path: string) {
    await row(wrapper, path).trigger('contextmenu', { clientX: 20, clientY: 30 })
    await flushPromises()
    await vi.advanceTimersByTimeAsync(0)
  }
  // The newest entry of that label: a menu that has just closed may still be leaving.
  const menuEntry = (label: string) =>
    [...document.querySelectorAll<HTMLElement>('.n-dropdown-option-body')]
      .filter((e) => e.querySelector('.n-dropdown-option-body__label')?.textContent?.trim() === label)
      .at(-1)

  it('keeps the panel from scrolling under an open context menu, and only then', async () => {
    calls.list.mockResolvedValue([entry('/srv', 'a.txt')])
    const { wrapper } = mountPanel()
    await flushPromises()
    await vi.advanceTimersByTimeAsync(300)
    const wheel = () => {
      const event = new WheelEvent('wheel', { deltaY: 100, bubbles: true, cancelable: true })
      wrapper.get('.fm-table-wrap').element.dispatchEvent(event)
      return event.defaultPrevented
    }
    expect(wheel()).toBe(false)
    await openRowMenu(wrapper, '/srv/a.txt')
    expect(menuEntry('下载')).toBeTruthy()
    expect(wheel()).toBe(true)
    menuEntry('复制')!.click()
    await flushPromises()
    expect(wheel()).toBe(false)
  })

  it('shows a failed download once, and a failed folder dialog with "失败"', async () => {
    calls.list.mockResolvedValue([entry('/srv', 'a.txt')])
    const { wrapper } = mountPanel()
    await flushPromises()
    await vi.advanceTimersByTimeAsync(300)
    const cases: [string, () => void, string[][]][] = [
      // The wrapper of the download call has shown its own text (mocked away here).
      ['download', () => (calls.dialog.mockResolvedValue('/tmp'), calls.download.mockRejectedValue('disk full')), []],
      ['dialog', () => calls.dialog.mockRejectedValue('no portal'), [['失败no portal']]],
    ]
    for (const [what, arrange, shown] of cases) {
      arrange()
      messages.error.mockReset()
      await openRowMenu(wrapper, '/srv/a.txt')
      menuEntry('下载')!.click()
      await flushPromises()
      expect(messages.error.mock.calls, what).toEqual(shown)
    }
    expect(calls.download).toHaveBeenCalledTimes(1)
    expect(calls.download).toHaveBeenCalledWith('c1', '/srv/a.txt', '/tmp', false)
  })

  it('asks for a name on leaving the empty name field, and refuses to submit without one', async () => {
    calls.list.mockResolvedValue([])
    const { wrapper } = mountPanel()
    await flushPromises()
    await vi.advanceTimersByTimeAsync(300)
    // The row menu's "新建文件" entry, chosen as the menu reports it (its submenu needs a real pointer).
    const rowMenu = wrapper.findAllComponents(NDropdown).find((d) => d.props('trigger') === 'manual')!
    rowMenu.vm.$emit('select', 'createFile')
    await flushPromises()
    const field = document.querySelector<HTMLInputElement>('[data-testid="fm-name-dialog"] input')!
    expect(field.placeholder).toBe('输入名称')
    expect(document.querySelector('[data-testid="fm-name-dialog"] .n-form-item-feedback__line')).toBeNull()
    field.dispatchEvent(new FocusEvent('focus'))
    field.dispatchEvent(new FocusEvent('blur'))
    await flushPromises()
    await vi.advanceTimersByTimeAsync(0)
    await flushPromises()
    const feedback = document.querySelector('[data-testid="fm-name-dialog"] .n-form-item-feedback__line')
    expect(feedback?.textContent).toBe('输入名称')

    const ok = [...document.querySelectorAll<HTMLButtonElement>('[data-testid="fm-name-dialog"] button')].find(
      (b) => b.textContent?.trim() === '确定',
    )!
    ok.click()
    await flushPromises()
    await vi.advanceTimersByTimeAsync(0)
    await flushPromises()
    expect(messages.error.mock.calls).toEqual([['请填写完整信息']])
  })

  it('sorts by a header and renders only the rows in view of a long listing', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => entry('/srv', `f${String(i).padStart(4, '0')}`, 'file', 5000 - i))
    calls.list.mockResolvedValue(many)
    const { wrapper } = mountPanel()
    await flushPromises()
    await vi.advanceTimersByTimeAsync(300)
    const shown = names(wrapper)
    expect(shown.length).toBeGreaterThan(0)
    expect(shown.length).toBeLessThan(100)
    expect(shown[0]).toBe('f0000')

    await wrapper.get('th[data-sort="size"]').trigger('click')
    expect(names(wrapper)[0]).toBe('f4999')
    await wrapper.get('th[data-sort="size"]').trigger('click')
    expect(names(wrapper)[0]).toBe('f0000')
    await wrapper.get('th[data-sort="name"]').trigger('click')
    await wrapper.get('th[data-sort="name"]').trigger('click')
    expect(names(wrapper)[0]).toBe('f4999')
  })
})
