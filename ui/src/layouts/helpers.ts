import type { MenuEntry } from '@/router/transform'
import type { Tab } from '@/store/modules/tab'

/** Rail entries: every menu entry but the settings (drawn at the bottom) and the editor. */
export function splitRailMenus(menus: MenuEntry[]): { top: MenuEntry[]; bottom: MenuEntry[] } {
  return {
    top: menus.filter((m) => m.routeName !== 'setting' && m.routeName !== 'norvik_editor'),
    bottom: menus.filter((m) => m.routeName === 'setting'),
  }
}

/**
 * The rail entry to mark for a route: the first whose route name the current name contains; none on
 * a terminal; the previous choice on any other route without an entry.
 */
export function pickActiveMenu(entries: MenuEntry[], routeName: string, previous: string): string {
  if (routeName === 'norvik_terminal') return ''
  const found = entries.find((m) => routeName.includes(m.routeName))
  return found ? found.key : previous
}

/** Session kinds whose tabs offer "编辑": SSH, Telnet, Docker, RDP. */
export const EDITABLE_SESSION_TYPES = [0, 4, 5, 6]

/** The session a tab shows, read from its full path's query; null when there is none. */
export function sessionOfTab(fullPath: string, base: string): { sessionId: string; sessionType: number } | null {
  let url: URL
  try {
    url = new URL(fullPath, base)
  } catch {
    return null
  }
  const type = url.searchParams.get('sessionType')
  if (type === null || type.trim() === '' || !Number.isInteger(Number(type))) return null
  return { sessionId: url.searchParams.get('sessionId') ?? '', sessionType: Number(type) }
}

export function canEditSession(fullPath: string, base: string): boolean {
  const session = sessionOfTab(fullPath, base)
  return session !== null && EDITABLE_SESSION_TYPES.includes(session.sessionType)
}

/** The shortcut plane's list: filter -1 is all, 0 keeps terminals; a search keeps title prefixes. */
export function filterPlaneTabs(tabs: Tab[], filter: number, search: string): Tab[] {
  return tabs.filter((tab) => {
    if (tab.meta?.isSplit) return false
    if (filter === 0 && !tab.name.includes('terminal')) return false
    if (search && !String(tab.meta?.title ?? '').startsWith(search)) return false
    return true
  })
}
