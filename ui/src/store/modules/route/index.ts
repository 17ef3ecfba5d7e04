import { defineStore } from 'pinia'
import { h } from 'vue'
import type { RouteDefinition } from '@/router/types'
import { storeRouter } from '@/store/router'
import { constantRouteNames } from '@/router/routes/constant'
import { viewResolver } from '@/router/views'
import {
  collectModuleRoutes,
  getCacheRoutes,
  transformRoutes,
  transformRoutesToMenus,
  type MenuEntry,
} from '@/router/transform'
import SvgIcon from '@/components/custom/svg-icon.vue'
import { useTabStore } from '../tab'

const moduleRoutes: RouteDefinition[] = collectModuleRoutes(
  import.meta.glob<{ default?: RouteDefinition }>('@/router/modules/*.ts', { eager: true }),
)

function renderIcon(icon?: string, localIcon?: string) {
  return () => h(SvgIcon, { icon, localIcon })
}

/** Removers of the installed module routes: whole records, layout wrappers included. */
let installed: Array<() => void> = []

export const useRouteStore = defineStore('route-store', {
  state: () => ({
    authRouteMode: 'static' as const,
    isInitAuthRoute: false,
    routeHomeName: 'norvik_session',
    menus: [] as MenuEntry[],
    cacheRoutes: [] as string[],
  }),
  actions: {
    isConstantRoute(name: string) {
      return constantRouteNames.includes(name)
    },
    /** A constant route a signed-out user may see (everything but the catch-all). */
    isValidConstantRoute(name: string) {
      return name !== 'not-found' && this.isConstantRoute(name)
    },
    handleAuthRoute(defs: RouteDefinition[]) {
      this.menus = transformRoutesToMenus(defs, renderIcon)
      const routes = transformRoutes(defs, viewResolver)
      const router = storeRouter()
      for (const route of routes) installed.push(router.addRoute(route))
      this.cacheRoutes = getCacheRoutes(routes)
    },
    initStaticRoute() {
      this.handleAuthRoute(moduleRoutes)
      useTabStore().initHomeTab(this.routeHomeName, storeRouter())
      this.isInitAuthRoute = true
    },
    resetRoutes() {
      for (const remove of installed) remove()
      installed = []
      const router = storeRouter()
      for (const route of router.getRoutes()) {
        const name = typeof route.name === 'string' ? route.name : 'root'
        if (!this.isConstantRoute(name) && route.name && router.hasRoute(route.name)) router.removeRoute(route.name)
      }
    },
    resetRouteStore() {
      this.resetRoutes()
      this.$reset()
    },
    addCacheRoute(name: string) {
      if (!this.cacheRoutes.includes(name)) this.cacheRoutes.push(name)
    },
    removeCacheRoute(name: string) {
      this.cacheRoutes = this.cacheRoutes.filter((n) => n !== name)
    },
  },
})
