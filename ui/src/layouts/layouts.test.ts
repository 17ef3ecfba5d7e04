import { afterEach, describe, expect, it, vi } from 'vitest'
import type { MenuEntry } from '@/router/transform'
import type { Tab } from '@/store/modules/tab'
import { canEditSession, filterPlaneTabs, pickActiveMenu, sessionOfTab, splitRailMenus } from './helpers'
import { createCloseSequence } from './modules/window-button/close-sequence'
import { cancelTransfer, transferRows, allFinished } from './modules/window-button/transfers'
import { useEnvSelector } from './modules/window-button/env-selector'

const BASE = 'norvik://localhost/norvik/session'

describe('rail', () => {
  const menu = (routeName: string) => ({ key: routeName, label: routeName, routeName, routePath: '' }) as MenuEntry
  const menus = ['norvik_session', 'norvik_editor', 'norvik_env', 'norvik_shortcut-cmd', 'setting'].map(menu)

  it('draws the settings at the bottom and leaves out the editor', () => {
    const { top, bottom } = splitRailMenus(menus)
    expect(top.map((m) => m.key)).toEqual(['norvik_session', 'norvik_env', 'norvik_shortcut-cmd'])
    expect(bottom.map((m) => m.key)).toEqual(['setting'])
  })

  it.each([
    ['norvik_env', 'norvik_session', 'norvik_env'],
    ['setting', 'norvik_env', 'setting'],
    ['norvik_terminal', 'norvik_env', ''],
    ['norvik_docker', 'norvik_env', 'norvik_env'],
    ['404', 'setting', 'setting'],
  ])('on %s (previously %s) marks %j', (route, previous, expected) => {
    expect(pickActiveMenu(menus, route, previous)).toBe(expected)
  })
})

describe('tab context menu', () => {
  it.each([
    ['/norvik/terminal?sessionId=7&sessionType=0', { sessionId: '7', sessionType: 0 }, true],
    ['/norvik/terminal?sessionId=7&sessionType=3', { sessionId: '7', sessionType: 3 }, false],
    ['/norvik/docker?sessionId=2&sessionType=5', { sessionId: '2', sessionType: 5 }, true],
    ['/norvik/terminal?sessionType=6', { sessionId: '', sessionType: 6 }, true],
    ['/norvik/terminal?sessionType=4', { sessionId: '', sessionType: 4 }, true],
    ['/norvik/session', null, false],
    ['/norvik/terminal?sessionType=', null, false],
    ['/norvik/terminal?sessionType=abc', null, false],
  ])('%s', (fullPath, session, editable) => {
    expect(sessionOfTab(fullPath, BASE)).toEqual(session)
    expect(canEditSession(fullPath, BASE)).toBe(editable)
  })

  it('treats an unparsable path as having no session', () => {
    expect(sessionOfTab('http://[bad', BASE)).toBeNull()
  })
})

describe('shortcut plane', () => {
  const tab = (name: string, title: string, meta = {}): Tab => ({ name, fullPath: `/${title}`, meta: { title, ...meta }, scrollPosition: { left: 0, top: 0 } })
  const tabs = [
    tab('norvik_session', '会话'),
    tab('norvik_terminal', 'web1'),
    tab('norvik_terminal', 'local'),
    tab('norvik_terminal', 'web2', { isSplit: true }),
    tab('norvik_docker', 'webdock'),
  ]
  it.each([
    [-1, '', ['会话', 'web1', 'local', 'webdock']],
    [0, '', ['web1', 'local']],
    [-1, 'web', ['web1', 'webdock']],
    [0, 'web', ['web1']],
    [-1, 'Web', []],
  ])('filter %i with search %j', (filter, search, titles) => {
    expect(filterPlaneTabs(tabs, filter, search).map((t) => t.meta.title)).toEqual(titles)
  })
})

describe('close sequence', () => {
  afterEach(() => vi.useRealTimers())

  it.each([
    ['settings unreadable: no dialog, closes after 5 s', () => Promise.reject('读取失败'), 'sync not called', false, 5000, false],
    ['automatic sync off: closes at once', () => Promise.resolve({ autoSyncEnabled: false }), 'sync not called', false, 0, false],
    ['no settings: closes at once', () => Promise.resolve(null), 'sync not called', false, 0, false],
    ['sync fails: dialog, hidden countdown of 5 s', () => Promise.resolve({ autoSyncEnabled: true }), 'fail', true, 5000, false],
    ['sync succeeds: dialog, shown countdown of 2 s', () => Promise.resolve({ autoSyncEnabled: true }), 'ok', true, 2000, true],
  ])('%s', async (_, getSyncSettings, syncOutcome, dialog, closesAfter, countdownShown) => {
    vi.useFakeTimers()
    const close = vi.fn()
    const sync = vi.fn(() => (syncOutcome === 'fail' ? Promise.reject('同步失败: 超时') : Promise.resolve()))
    const seq = createCloseSequence({ getSyncSettings, sync, close })
    await seq.run()
    expect(sync).toHaveBeenCalledTimes(syncOutcome === 'sync not called' ? 0 : 1)
    expect(seq.state.dialogVisible).toBe(dialog)
    expect(seq.state.countdownShown).toBe(countdownShown)
    if (closesAfter > 0) {
      vi.advanceTimersByTime(closesAfter - 1000)
      expect(close).not.toHaveBeenCalled()
      vi.advanceTimersByTime(1000)
    }
    expect(close).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(10000)
    expect(close).toHaveBeenCalledTimes(1)
  })

  it('shows the failure, counts the bar down and closes once when 立即关闭 came first', async () => {
    vi.useFakeTimers()
    const close = vi.fn()
    let finishSync!: () => void
    const seq = createCloseSequence({
      getSyncSettings: async () => ({ autoSyncEnabled: true }),
      sync: () => new Promise<void>((r) => (finishSync = r)),
      close,
    })
    const running = seq.run()
    await Promise.resolve()
    seq.closeNow()
    finishSync()
    await running
    vi.advanceTimersByTime(10000)
    expect(close).toHaveBeenCalledTimes(1)

    const failing = createCloseSequence({
      getSyncSettings: async () => ({ autoSyncEnabled: true }),
      sync: () => Promise.reject('同步失败: 超时'),
      close: vi.fn(),
    })
    await failing.run()
    expect([failing.state.failed, failing.state.error]).toEqual([true, '同步失败: 超时'])
    vi.advanceTimersByTime(1000)
    expect([failing.state.remaining, failing.state.percent]).toEqual([4, 80])
  })
})

describe('transfers', () => {
  const info = () => ({
    '9': { state: '下载完成', fileName: 'a', progress: 100, speed: 10 },
    '10': { state: '下载中', fileName: 'b', progress: 40, speed: 2048 },
    '2': { state: '上传完成', fileName: 'c', progress: 100 },
  })

  it('lists by file id descending as text, marking finished rows', () => {
    expect(transferRows(info()).map((r) => [r.fileId, r.finished])).toEqual([
      ['9', true],
      ['2', true],
      ['10', false],
    ])
    expect(allFinished(info())).toBe(false)
    expect(allFinished({ '1': { state: '完成', fileName: '', progress: 100 } })).toBe(true)
  })

  it.each([
    ['accepted', () => Promise.resolve()],
    ['refused', () => Promise.reject('no such transfer')],
  ])('the cross removes the entry when the cancellation is %s', async (_, cancel) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const entries: Record<string, unknown> = info()
    const spy = vi.fn(cancel)
    await cancelTransfer(entries as never, '10', spy)
    expect(Object.keys(entries).sort()).toEqual(['2', '9'])
    expect(spy).toHaveBeenCalledWith('10')
  })
})

describe('environment selector', () => {
  it('ensures the default group before listing, on mount and on every focus', async () => {
    const calls: string[] = []
    const api = {
      groupAddDefaultGroups: vi.fn(async (groups) => {
        calls.push(`add ${JSON.stringify(groups)}`)
      }),
      groupList: vi.fn(async (type, name) => {
        calls.push(`list ${type} ${JSON.stringify(name)}`)
        return [{ id: '1', type: 3, name: '全局' }, { id: 7, type: 3, name: 'prod' }]
      }),
      getEnv: vi.fn(async () => {
        calls.push('get_env')
        return '7'
      }),
      updEnv: vi.fn(async (id: string) => {
        calls.push(`upd ${id}`)
      }),
    }
    const env = useEnvSelector(api as never)
    expect(env.value.value).toBe('1')
    await env.onMounted()
    await env.onFocus()
    await env.choose('1')
    expect(calls).toEqual([
      'add [{"id":"1","type":3,"name":"全局"}]',
      'get_env',
      'list 3 ""',
      'add [{"id":"1","type":3,"name":"全局"}]',
      'list 3 ""',
      'upd 1',
    ])
    expect(env.options.value).toEqual([
      { label: '全局', value: '1' },
      { label: 'prod', value: '7' },
    ])
    expect(api.getEnv).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['no active environment', async () => null, '1'],
    ['a failing read', async () => Promise.reject('command `get_env` not found'), '1'],
  ])('keeps "1" with %s', async (_, getEnv, value) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const env = useEnvSelector({
      groupAddDefaultGroups: async () => Promise.reject('command `group_add_default_groups` not found'),
      groupList: vi.fn(async () => []),
      getEnv,
      updEnv: async () => {},
    })
    await env.onMounted()
    expect(env.value.value).toBe(value)
    expect(env.options.value).toEqual([])
  })
})
