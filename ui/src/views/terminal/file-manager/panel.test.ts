import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { FileInfo } from '@/service/file_manager'
import { hotkey$ } from '@/utils/hotkey'
import { ViewFocusManager, FocusKind } from '@/utils/terminal/view-focus-manager'
import { useAppStore } from '@/store/modules/app'

const calls = vi.hoisted(() => ({ list: vi.fn(), open: vi.fn(), openFile: vi.fn() }))
vi.mock('@/service/file_manager', () => ({
  sftpOpenSftp: calls.open,
  getFileInfos: calls.list,
  openFile: calls.openFile,
  getFavorites: vi.fn().mockResolvedValue([]),
}))
vi.mock('@/service/setting', () => ({ getTerminal: vi.fn().mockResolvedValue({ ftpDefaultEditor: 'local' }) }))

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
