import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Subscription } from 'rxjs'
import { createPinia, setActivePinia } from 'pinia'
import type { RouteMeta } from 'vue-router'
import { localStg } from '@/utils/storage'
import { setShellInfo } from '@/shell'
import { useTabStore, tabRemoved$, setTabNavigator, registerSplitScreenLink, type Tab } from '.'

const HOME = '/norvik/session'
let pushes: string[] = []
let pushOk = true
let removed: string[] = []
let subscription: Subscription

function tab(fullPath: string, meta: RouteMeta = {}, name?: string): Tab {
  const path = fullPath.split('?')[0]
  return { name: name ?? path.slice(1).replace(/\//g, '_'), fullPath, meta, scrollPosition: { left: 0, top: 0 } }
}

function routeOf(fullPath: string, meta: RouteMeta = {}, name?: string) {
  const t = tab(fullPath, meta, name)
  return { name: t.name, fullPath, path: fullPath.split('?')[0], meta }
}

/** A store holding these tabs, the home tab first, with `active` active. */
function storeWith(paths: string[], active: string) {
  const store = useTabStore()
  store.homeTab = tab(HOME, { title: '会话' })
  store.tabs = [store.homeTab, ...paths.map((p) => tab(p, p.includes('terminal') ? { multiTab: true, isTerminal: true } : {}))]
  store.activeTab = active
  return store
}

const paths = (store: ReturnType<typeof useTabStore>) => store.tabs.map((t) => t.fullPath)

beforeEach(() => {
  window.localStorage.clear()
  setActivePinia(createPinia())
  setShellInfo({ label: 'Norvik' })
  pushes = []
  pushOk = true
  removed = []
  setTabNavigator({
    push: async (p) => {
      pushes.push(p)
      return pushOk
    },
    normalize: (p) => p,
  })
  registerSplitScreenLink(null)
  subscription = tabRemoved$.subscribe((p) => removed.push(p))
})

afterEach(() => subscription.unsubscribe())

const T1 = '/norvik/terminal?channelId=a'
const T2 = '/norvik/terminal?channelId=b'
const T3 = '/norvik/terminal?channelId=c'
const T4 = '/norvik/terminal?channelId=d'

describe('removeTab', () => {
  it.each([
    ['an inactive tab: stays on the active one', [HOME, T1, T2, T3], T2, T3, [HOME, T1, T3], T3, []],
    ['the active tab: goes to the first remaining tab', [HOME, T1, T2, T3], T3, T3, [HOME, T1, T2], HOME, [HOME]],
    ['the active tab after a reorder: the first is not the home tab', [T2, T1, HOME], T1, T1, [T2, HOME], T2, [T2]],
  ])('%s', async (_, order, target, active, after, activeAfter, pushed) => {
    const store = storeWith([T1, T2, T3], active)
    store.reorderTabs(order)
    store.tabs = store.tabs.filter((t) => order.includes(t.fullPath))
    await store.removeTab(target)
    expect(paths(store)).toEqual(after)
    expect(store.activeTab).toBe(activeAfter)
    expect(pushes).toEqual(pushed)
    expect(removed).toEqual([target])
  })

  it('changes nothing and announces nothing when the navigation fails', async () => {
    const store = storeWith([T1, T2], T2)
    pushOk = false
    await store.removeTab(T2)
    expect(paths(store)).toEqual([HOME, T1, T2])
    expect(store.activeTab).toBe(T2)
    expect(removed).toEqual([])
  })

  it('keeps both removals when two closes overlap', async () => {
    const store = storeWith([T1, T2], T2)
    let release!: (ok: boolean) => void
    setTabNavigator({ push: () => new Promise((r) => (release = r)), normalize: (p) => p })
    const first = store.removeTab(T2)
    await store.removeTab(T1)
    release(true)
    await first
    expect(paths(store)).toEqual([HOME])
  })

  it('closes the panes of a split container with it', async () => {
    const store = storeWith([T1, T2, T3], T1)
    registerSplitScreenLink({
      hasContainer: (p) => p === T1,
      clearContainer: () => [T1, T2, T3],
      canTransferTab: () => false,
    })
    await store.removeTab(T1)
    expect(paths(store)).toEqual([HOME])
    expect(removed).toEqual([T2, T3, T1])
  })
})

describe('clearTab and its forms', () => {
  it.each([
    ['关闭左侧 on the third of five', 'left', T2, T4, [HOME, T2, T3, T4], T4, []],
    ['关闭右侧 on the second of five', 'right', T1, T4, [HOME, T1], T1, [T1]],
    ['关闭其他 on a terminal while another is active', 'other', T2, T4, [HOME, T2], T2, [T2]],
    ['关闭其他 on the active tab', 'other', T3, T3, [HOME, T3], T3, []],
    ['关闭所有', 'all', '', T2, [HOME], HOME, [HOME]],
    ['a tab that does not exist', 'left', '/nowhere', T2, [HOME, T1, T2, T3, T4], T2, []],
  ])('%s', async (_, kind, target, active, after, activeAfter, pushed) => {
    const store = storeWith([T1, T2, T3, T4], active)
    const before = paths(store)
    if (kind === 'left') await store.clearLeftTab(target)
    else if (kind === 'right') await store.clearRightTab(target)
    else if (kind === 'other') await store.clearTab([target])
    else await store.clearAllTab()
    expect(paths(store)).toEqual(after)
    expect(store.activeTab).toBe(activeAfter)
    expect(pushes).toEqual(pushed)
    expect(removed).toEqual(before.filter((p) => !after.includes(p)))
  })

  it('keeps every tab when the navigation to the last kept tab fails', async () => {
    const store = storeWith([T1, T2], T2)
    pushOk = false
    await store.clearAllTab()
    expect(paths(store)).toEqual([HOME, T1, T2])
    expect(removed).toEqual([])
  })
})

describe('duplicateTab', () => {
  it('inserts a copy of a terminal right after it, with a new channel and a duplicate stamp', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1234)
    vi.spyOn(crypto, 'randomUUID').mockReturnValue('11111111-2222-3333-4444-555555555555')
    const store = storeWith([T1, T2], T1)
    await store.duplicateTab(`${T1}&title=x#frag`)
    expect(pushes).toEqual([])
    await store.duplicateTab(T1)
    const copy = '/norvik/terminal?channelId=11111111-2222-3333-4444-555555555555&duplicate=1234'
    expect(paths(store)).toEqual([HOME, T1, copy, T2])
    expect(store.tabs[2].meta.multiTab).toBe(true)
    expect(store.activeTab).toBe(copy)
    expect(localStg.get<Tab[]>('multiTabRoutes')!.map((t) => t.fullPath)).toEqual([HOME, T1, copy, T2])
  })

  it('gives the session list a second tab and drops the hash', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(99)
    const store = storeWith([], HOME)
    store.tabs[0] = tab(`${HOME}#top`)
    await store.duplicateTab(`${HOME}#top`)
    expect(paths(store)).toEqual([`${HOME}#top`, `${HOME}?duplicate=99`])
    expect(store.tabs[1].meta.multiTab).toBe(true)
  })
})

describe('addTab and the stored list', () => {
  it.each([
    ['a known full path changes nothing', routeOf(T1, { multiTab: true }), [HOME, T1, '/setting']],
    ['a new terminal is appended', routeOf(T2, { multiTab: true }), [HOME, T1, '/setting', T2]],
    ['a single page replaces its own tab in place', routeOf('/setting?x=1', {}, 'setting'), [HOME, T1, '/setting?x=1']],
  ])('%s', (_, route, after) => {
    const store = storeWith([T1], T1)
    store.tabs.push(tab('/setting', {}, 'setting'))
    store.addTab(route)
    expect(paths(store)).toEqual(after)
  })

  it('never stores temporary sessions or split panes, and only in the main window', () => {
    const store = storeWith([T1], T1)
    store.tabs.push(tab(T2, { isTemp: 'true' }), tab(T3, { isSplit: true }))
    setShellInfo({ label: '编辑器abc' })
    store.cacheTabRoutes()
    expect(window.localStorage.getItem('multiTabRoutes')).toBeNull()
    setShellInfo({ label: 'Norvik' })
    store.cacheTabRoutes()
    expect(localStg.get<Tab[]>('multiTabRoutes')!.map((t) => t.fullPath)).toEqual([HOME, T1])
  })

  it('restores the stored tabs with the home tab first and the current route added', () => {
    localStg.set('multiTabRoutes', [tab(T1, { multiTab: true }), { broken: true }, tab('/setting', {}, 'setting')])
    const store = useTabStore()
    store.homeTab = tab(HOME)
    store.iniTabStore(routeOf(T2, { multiTab: true }))
    expect(paths(store)).toEqual([HOME, T1, '/setting', T2])
    expect(store.activeTab).toBe(T2)
  })

  it('reorders by the given paths and keeps the rest in order', () => {
    const store = storeWith([T1, T2, T3], T1)
    store.tabs[3].meta = { isSplit: true }
    store.reorderTabs([T2, '/unknown', HOME, T1])
    expect(paths(store)).toEqual([T2, HOME, T1, T3])
  })
})

describe('hotkey actions', () => {
  it.each([
    ['tab-2 activates the second tab', 'tab-2', T2, [HOME, T1, T2, T3], [T1]],
    ['tab-5 with four tabs does nothing', 'tab-5', T2, [HOME, T1, T2, T3], []],
    ['next-tab after the last is the first', 'next-tab', T3, [HOME, T1, T2, T3], [HOME]],
    ['previous-tab before the first is the last', 'previous-tab', HOME, [HOME, T1, T2, T3], [T3]],
    ['move-tab-left on the first swaps it with the last', 'move-tab-left', HOME, [T3, T1, T2, HOME], []],
    ['move-tab-right moves by one place', 'move-tab-right', T1, [HOME, T2, T1, T3], []],
    ['move-tab-right on the last swaps it with the first', 'move-tab-right', T3, [T3, T1, T2, HOME], []],
    ['close-tab closes the active tab', 'close-tab', T2, [HOME, T1, T3], [HOME]],
    ['toggle-last-tab activates the last tab', 'toggle-last-tab', T1, [HOME, T1, T2, T3], [T3]],
    ['toggle-last-tab on the last tab stays', 'toggle-last-tab', T3, [HOME, T1, T2, T3], []],
    ['an unknown action does nothing', 'zoom-in', T2, [HOME, T1, T2, T3], []],
  ])('%s', async (_, action, active, after, pushed) => {
    const store = storeWith([T1, T2, T3], active)
    await store.handleHotkeyAction(action)
    expect(paths(store)).toEqual(after)
    expect(pushes).toEqual(pushed)
  })

  it('restart-tab closes the active tab and opens its route again 5000 ms later, active', async () => {
    vi.useFakeTimers()
    try {
      const store = storeWith([T1, T2], T2)
      await store.handleHotkeyAction('restart-tab')
      expect(paths(store)).toEqual([HOME, T1])
      expect(removed).toEqual([T2])
      expect(pushes).toEqual([HOME])
      // the page's route adds the tab back as the navigation lands
      setTabNavigator({
        push: async (p) => {
          pushes.push(p)
          store.addTab(routeOf(p, { multiTab: true, isTerminal: true }, 'norvik_terminal'))
          return true
        },
        normalize: (p) => p,
      })
      await vi.advanceTimersByTimeAsync(4999)
      expect(pushes).toEqual([HOME])
      await vi.advanceTimersByTimeAsync(1)
      expect(pushes).toEqual([HOME, T2])
      expect(paths(store)).toEqual([HOME, T1, T2])
      expect(store.activeTab).toBe(T2)
    } finally {
      vi.useRealTimers()
    }
  })

  it('restart-tab leaves a tab alone that cannot be closed', async () => {
    vi.useFakeTimers()
    try {
      const store = storeWith([], HOME)
      await store.handleHotkeyAction('restart-tab')
      await vi.advanceTimersByTimeAsync(5000)
      expect(paths(store)).toEqual([HOME])
      expect(pushes).toEqual([])
    } finally {
      vi.useRealTimers()
    }
  })

  it('tab-3 with two tabs open does nothing, split panes counting as tabs', async () => {
    const store = storeWith([T1], HOME)
    await store.handleHotkeyAction('tab-3')
    expect(pushes).toEqual([])
    store.tabs.push(tab(T2, { isSplit: true }))
    await store.handleHotkeyAction('tab-3')
    expect(pushes).toEqual([T2])
  })
})
