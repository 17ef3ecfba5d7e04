import type { RouteLocationNormalized, RouteLocationRaw, Router } from 'vue-router'
import { localStg } from '@/utils/storage'
import { useAuthStore } from '@/store/modules/auth'
import { useRouteStore } from '@/store/modules/route'
import { t } from '@/locales'

function queryText(value: unknown): string | undefined {
  const v = Array.isArray(value) ? value[0] : value
  return typeof v === 'string' ? v : undefined
}

/** A tab's own title, icon, temporary flag and address come from the query of its location. */
export function copyQueryToMeta(to: RouteLocationNormalized): void {
  const q = to.query
  if ('title' in q) to.meta.title = queryText(q.title)
  if ('icon' in q) to.meta.icon = queryText(q.icon)
  if ('temp' in q) to.meta.isTemp = queryText(q.temp)
  if ('address' in q) to.meta.addData = { address: queryText(q.address) ?? '' }
}

export function hasToken(): boolean {
  return Boolean(localStg.get('token'))
}

/** Installs the module routes on first need, then applies the sign-in rules. */
export async function routeGuard(
  to: RouteLocationNormalized,
  _from: RouteLocationNormalized,
): Promise<true | RouteLocationRaw> {
  const routeStore = useRouteStore()
  const tokenPresent = hasToken()
  const name = String(to.name ?? '')

  if (!routeStore.isInitAuthRoute) {
    if (!tokenPresent) {
      if (routeStore.isValidConstantRoute(name) && !to.meta.requiresAuth) return true
      return { name: 'login', query: { redirect: to.fullPath } }
    }
    await useAuthStore().initAuthRoute()
    if (name === 'not-found') {
      // The target did not exist before the module routes were installed: resolve it again.
      if (to.redirectedFrom?.name === 'root') return { path: '/', replace: true }
      return { path: to.path, query: to.query, hash: to.hash, replace: true }
    }
  } else if (name === 'not-found') {
    return { name: '404', replace: true }
  }

  if (tokenPresent && name === 'login') return { name: 'root' }
  if (!to.meta.requiresAuth) return true
  if (!tokenPresent) return { name: 'login', query: { redirect: to.fullPath } }
  return true
}

export function routeTitle(route: RouteLocationNormalized): string {
  const { i18nTitle, title } = route.meta
  return i18nTitle ? t(i18nTitle) : (title ?? '')
}

export function createRouterGuard(router: Router): void {
  router.beforeEach(async (to, from) => {
    window.$loadingBar?.start()
    copyQueryToMeta(to)
    return routeGuard(to, from)
  })
  router.afterEach((to) => {
    document.title = routeTitle(to)
    window.$loadingBar?.finish()
  })
}
