import type { RouteLocationNormalizedLoaded, RouteMeta, RouteRecordNormalized } from 'vue-router'

export interface Tab {
  name: string
  fullPath: string
  meta: RouteMeta
  scrollPosition: { left: number; top: number }
}

type RouteLike =
  | Pick<RouteLocationNormalizedLoaded, 'name' | 'fullPath' | 'path' | 'meta'>
  | Pick<RouteRecordNormalized, 'name' | 'path' | 'meta'>

export function getTabByRoute(route: RouteLike): Tab {
  const fullPath = ('fullPath' in route && route.fullPath) || route.path
  return {
    name: String(route.name ?? ''),
    fullPath,
    meta: { ...route.meta },
    scrollPosition: { left: 0, top: 0 },
  }
}

/** Tabs that are never remembered: temporary sessions and split panes. */
export function isStoredTab(tab: Tab): boolean {
  return !tab.meta?.isTemp && !tab.meta?.isSplit
}

/** The stored list as tabs, scroll reset; malformed entries are dropped. */
export function readStoredTabs(value: unknown): Tab[] {
  if (!Array.isArray(value)) return []
  return value
    .filter(
      (t): t is Tab =>
        t && typeof t === 'object' && typeof t.name === 'string' && typeof t.fullPath === 'string' && t.fullPath !== '',
    )
    .map((t) => ({
      name: t.name,
      fullPath: t.fullPath,
      meta: t.meta && typeof t.meta === 'object' ? { ...t.meta } : {},
      scrollPosition: { left: 0, top: 0 },
    }))
}

export function getIndexInTabs(tabs: Tab[], fullPath: string): number {
  return tabs.findIndex((t) => t.fullPath === fullPath)
}
