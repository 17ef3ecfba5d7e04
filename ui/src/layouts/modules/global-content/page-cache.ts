import { defineComponent, h, markRaw, type Component, type VNode } from 'vue'

/**
 * The keep-alive cache tells its entries apart by component name only, and every tab of one route
 * shares that route's component. Each page is therefore shown through a wrapper named after its
 * tab's full path: the cache then keeps exactly the pages whose tabs are open, and the page of a
 * closed tab leaves it and is unmounted, so its timers, subscriptions and connection end with it.
 * A page whose tab is only hidden stays cached (a terminal keeps its session).
 */

/** The cache name of the page at `fullPath`: the cache reads a text name as a comma list, so no comma. */
export function pageCacheName(fullPath: string): string {
  return 'page:' + encodeURIComponent(fullPath)
}

/** The names the cache keeps: open tabs of cached routes, and the page shown (it may not be a tab yet). */
export function keptPageNames(
  tabs: ReadonlyArray<{ name: string; fullPath: string }>,
  cachedRoutes: readonly string[],
  shown: { name: unknown; fullPath: string } | null,
): string[] {
  const names = new Set<string>()
  for (const tab of tabs) if (cachedRoutes.includes(tab.name)) names.add(pageCacheName(tab.fullPath))
  if (shown && typeof shown.name === 'string' && cachedRoutes.includes(shown.name)) names.add(pageCacheName(shown.fullPath))
  return [...names]
}

/** One wrapper per full path, made when its page is first shown and forgotten once its tab closed. */
export function createPageWrappers() {
  const wrappers = new Map<string, Component>()
  return {
    of(view: VNode, fullPath: string): Component {
      let wrapper = wrappers.get(fullPath)
      if (!wrapper) {
        // The router view's node of the page's first showing: a full path always shows one page.
        wrapper = markRaw(defineComponent({ name: pageCacheName(fullPath), render: () => h(view) }))
        wrappers.set(fullPath, wrapper)
      }
      return wrapper
    },
    /** Drops the wrappers whose names the cache no longer keeps (the page shown is always kept). */
    keepOnly(names: readonly string[]) {
      for (const path of [...wrappers.keys()]) if (!names.includes(pageCacheName(path))) wrappers.delete(path)
    },
    size: () => wrappers.size,
  }
}
