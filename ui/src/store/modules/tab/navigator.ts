import { storeRouter } from '@/store/router'

/** How the tab store moves between pages; tests put a fake in place. */
export interface TabNavigator {
  /** True only when the navigation succeeded. */
  push(fullPath: string): Promise<boolean>
  /** The full path as the router writes it, so a tab matches the route it leads to. */
  normalize(fullPath: string): string
}

const routerNavigator: TabNavigator = {
  async push(fullPath) {
    try {
      const failure = await storeRouter().push(fullPath)
      return !failure
    } catch (e) {
      console.error('navigation failed:', e)
      return false
    }
  },
  normalize(fullPath) {
    try {
      return storeRouter().resolve(fullPath).fullPath
    } catch {
      return fullPath
    }
  },
}

let navigator: TabNavigator = routerNavigator

export function setTabNavigator(next: TabNavigator | null): void {
  navigator = next ?? routerNavigator
}

export function tabNavigator(): TabNavigator {
  return navigator
}
