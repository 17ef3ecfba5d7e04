import { defineStore } from 'pinia'
import { Subject } from 'rxjs'
import type { RouteLocationNormalizedLoaded, Router } from 'vue-router'
import { localStg } from '@/utils/storage'
import { currentLabel, MAIN_WINDOW_LABEL } from '@/shell'
import { useThemeStore } from '../theme'
import { getIndexInTabs, getTabByRoute, isStoredTab, readStoredTabs, type Tab } from './shared'
import { splitScreenLink } from './split-link'
import { tabNavigator } from './navigator'

export type { Tab } from './shared'
export { registerSplitScreenLink } from './split-link'
export { setTabNavigator } from './navigator'

/** Full paths of closed tabs; pages bound to a tab release their connection when theirs arrives. */
export const tabRemoved$ = new Subject<string>()

/** How long a restarted tab stays closed before its route opens again. */
const RESTART_TAB_DELAY_MS = 5000

const HOME_PLACEHOLDER: Tab = { name: 'root', fullPath: '/', meta: { title: 'Root' }, scrollPosition: { left: 0, top: 0 } }

/**
 * Only the main window owns the remembered tabs: an editor window has no tab list and must not
 * replace them with its empty one.
 */
function writeStoredTabs(tabs: Tab[]): void {
  if (currentLabel() !== MAIN_WINDOW_LABEL) return
  localStg.set('multiTabRoutes', tabs.filter(isStoredTab))
}

/** Tabs are JSON data; this also sheds the store's reactive wrappers. */
function jsonCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T
}

type RouteInput = Pick<RouteLocationNormalizedLoaded, 'name' | 'fullPath' | 'path' | 'meta'>

export const useTabStore = defineStore('tab-store', {
  state: () => ({
    tabs: [] as Tab[],
    homeTab: jsonCopy(HOME_PLACEHOLDER),
    activeTab: '',
    /** The stored tabs are restored once per window (and again after a reset). */
    restored: false,
  }),
  getters: {
    activeTabIndex(state): number {
      return getIndexInTabs(state.tabs, state.activeTab)
    },
  },
  actions: {
    iniTabStore(current: RouteInput) {
      if (this.restored) {
        // A layout created again (after a blank-layout page) must not bring back stale stored tabs.
        this.addTab(current)
        this.setActiveTab(current.fullPath)
        return
      }
      this.restored = true
      const theme = useThemeStore()
      const tabs = theme.tab.isCache ? readStoredTabs(localStg.get('multiTabRoutes')) : []
      if (this.homeTab.name !== 'root' && !tabs.some((t) => t.name === this.homeTab.name)) {
        tabs.unshift(jsonCopy(this.homeTab))
      }
      if (current.fullPath !== this.homeTab.fullPath) {
        const tab = getTabByRoute(current)
        if (current.meta?.multiTab) {
          if (getIndexInTabs(tabs, tab.fullPath) === -1) tabs.push(tab)
        } else {
          const index = tabs.findIndex((t) => t.name === tab.name)
          if (index === -1) tabs.push(tab)
          else tabs.splice(index, 1, tab)
        }
      }
      this.tabs = tabs
      this.activeTab = current.fullPath
    },
    initHomeTab(name: string, router: Pick<Router, 'getRoutes'>) {
      const route = router.getRoutes().find((r) => r.name === name)
      if (route && !route.children?.length) this.homeTab = getTabByRoute(route)
    },
    addTab(route: RouteInput) {
      const tab = getTabByRoute(route)
      if (getIndexInTabs(this.tabs, tab.fullPath) !== -1) return
      const index = this.tabs.findIndex((t) => t.name === tab.name)
      if (index === -1 || route.meta?.multiTab) this.tabs.push(tab)
      else this.tabs.splice(index, 1, tab)
    },
    setActiveTab(fullPath: string) {
      this.activeTab = fullPath
    },
    includeTab(fullPath: string) {
      return getIndexInTabs(this.tabs, fullPath) !== -1
    },
    async handleClickTab(fullPath: string) {
      if (this.activeTab === fullPath) return
      if (await tabNavigator().push(fullPath)) this.setActiveTab(fullPath)
    },
    /**
     * Closing the active tab goes to the first remaining tab. The list changes (and the closed tab
     * is announced) only once that navigation succeeded; a failed one leaves every tab in place.
     */
    async removeTab(fullPath: string) {
      if (getIndexInTabs(this.tabs, fullPath) === -1) return
      const isActive = this.activeTab === fullPath
      if (isActive) {
        const first = this.tabs.find((t) => t.fullPath !== fullPath)
        if (!first) return
        if (!(await tabNavigator().push(first.fullPath))) return
        this.tabs = this.tabs.filter((t) => t.fullPath !== fullPath)
        this.setActiveTab(first.fullPath)
      } else {
        this.tabs = this.tabs.filter((t) => t.fullPath !== fullPath)
      }
      const split = splitScreenLink()
      if (split.hasContainer(fullPath)) {
        for (const pane of split.clearContainer(fullPath)) {
          if (pane !== fullPath) await this.removeTab(pane)
        }
      }
      tabRemoved$.next(fullPath)
    },
    /** Keeps the home tab and the given tabs; when the active one goes, the last kept becomes active. */
    async clearTab(keep: string[] = []) {
      const keepSet = new Set([this.homeTab.fullPath, ...keep])
      if (!keepSet.has(this.activeTab)) {
        const kept = this.tabs.filter((t) => keepSet.has(t.fullPath))
        if (!kept.length) return
        const last = kept[kept.length - 1]
        if (!(await tabNavigator().push(last.fullPath))) return
        this.setActiveTab(last.fullPath)
      }
      const removed = this.tabs.filter((t) => !keepSet.has(t.fullPath))
      this.tabs = this.tabs.filter((t) => keepSet.has(t.fullPath))
      const split = splitScreenLink()
      for (const tab of removed) {
        if (split.hasContainer(tab.fullPath)) split.clearContainer(tab.fullPath)
        tabRemoved$.next(tab.fullPath)
      }
    },
    async clearLeftTab(fullPath: string) {
      const index = getIndexInTabs(this.tabs, fullPath)
      if (index === -1) return
      await this.clearTab(this.tabs.slice(index).map((t) => t.fullPath))
    },
    async clearRightTab(fullPath: string) {
      const index = getIndexInTabs(this.tabs, fullPath)
      if (index === -1) return
      await this.clearTab(this.tabs.slice(0, index + 1).map((t) => t.fullPath))
    },
    async clearAllTab() {
      await this.clearTab([])
    },
    async duplicateTab(fullPath: string) {
      const index = getIndexInTabs(this.tabs, fullPath)
      if (index === -1) return
      const source = this.tabs[index]
      let url: URL
      try {
        // Against the page's own address: on a custom scheme `location.origin` may read "null".
        url = new URL(source.fullPath, window.location.href)
      } catch {
        return
      }
      url.searchParams.set('duplicate', String(Date.now()))
      if (source.meta?.isTerminal) url.searchParams.set('channelId', crypto.randomUUID())
      const target = tabNavigator().normalize(url.pathname + url.search)
      const copy: Tab = {
        name: source.name,
        fullPath: target,
        meta: { ...jsonCopy(source.meta), multiTab: true },
        scrollPosition: { left: 0, top: 0 },
      }
      this.tabs.splice(index + 1, 0, copy)
      if (await tabNavigator().push(target)) {
        this.setActiveTab(target)
        this.cacheTabRoutes()
      }
    },
    reorderTabs(fullPaths: string[]) {
      const byPath = new Map(this.tabs.map((t) => [t.fullPath, t]))
      const ordered: Tab[] = []
      for (const p of fullPaths) {
        const tab = byPath.get(p)
        if (tab && !ordered.includes(tab)) ordered.push(tab)
      }
      this.tabs = [...ordered, ...this.tabs.filter((t) => !ordered.includes(t))]
      this.cacheTabRoutes()
    },
    setSplitTab(fullPath: string) {
      const tab = this.tabs.find((t) => t.fullPath === fullPath)
      if (tab) tab.meta = { ...tab.meta, isSplit: true }
    },
    cacheTabRoutes() {
      writeStoredTabs(this.tabs)
    },
    resetTabStore() {
      writeStoredTabs([])
      this.$reset()
    },
    recordTabScrollPosition(fullPath: string, position: { left: number; top: number }) {
      const tab = this.tabs.find((t) => t.fullPath === fullPath)
      if (tab) tab.scrollPosition = { left: position.left, top: position.top }
    },
    getTabScrollPosition(fullPath: string) {
      const tab = this.tabs.find((t) => t.fullPath === fullPath)
      return tab ? { ...tab.scrollPosition } : { left: 0, top: 0 }
    },
    /** The tab list's share of the hotkey actions; unknown names are ignored. */
    async handleHotkeyAction(action: string) {
      const numbered = /^tab-(\d+)$/.exec(action)
      if (numbered) {
        const n = Number(numbered[1])
        if (n >= 1 && n <= 10 && n <= this.tabs.length) await this.handleClickTab(this.tabs[n - 1].fullPath)
        return
      }
      const i = this.activeTabIndex
      if (i === -1) return
      const count = this.tabs.length
      switch (action) {
        case 'close-tab':
          await this.removeTab(this.tabs[i].fullPath)
          break
        case 'next-tab':
          await this.handleClickTab(this.tabs[(i + 1) % count].fullPath)
          break
        case 'previous-tab':
          await this.handleClickTab(this.tabs[(i - 1 + count) % count].fullPath)
          break
        case 'move-tab-left':
          this.swapTabs(i, (i - 1 + count) % count)
          break
        case 'move-tab-right':
          this.swapTabs(i, (i + 1) % count)
          break
        case 'toggle-last-tab':
          await this.handleClickTab(this.tabs[count - 1].fullPath)
          break
        case 'restart-tab':
          await this.restartTab(this.tabs[i].fullPath)
          break
      }
    },
    /**
     * Closes the tab and opens its route again once the page had time to let go of what it held
     * (a terminal its connection). The reopened tab is made active even where the navigation did
     * not do so itself; a tab that could not be closed is left alone.
     */
    async restartTab(fullPath: string) {
      await this.removeTab(fullPath)
      if (this.includeTab(fullPath)) return
      setTimeout(async () => {
        await tabNavigator().push(fullPath)
        if (this.includeTab(fullPath)) this.setActiveTab(fullPath)
      }, RESTART_TAB_DELAY_MS)
    },
    swapTabs(a: number, b: number) {
      if (a === b) return
      const tabs = [...this.tabs]
      ;[tabs[a], tabs[b]] = [tabs[b], tabs[a]]
      this.tabs = tabs
    },
  },
})
