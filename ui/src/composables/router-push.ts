import { useRouter, type RouteLocationRaw, type Router } from 'vue-router'
import { storeRouter } from '@/store/router'

/**
 * Navigation helpers. Inside a component they use the component's router; with `inSetup` false the
 * router handed to the stores at start-up, for stores and plain modules.
 */
export function useRouterPush(inSetup = true) {
  const router: Router = inSetup ? useRouter() : storeRouter()

  /** Resolves with nothing on success and with a navigation failure otherwise. */
  function routerPush(to: RouteLocationRaw, newTab = false) {
    if (newTab) {
      window.open(router.resolve(to).href, '_blank')
      return Promise.resolve()
    }
    return router.push(to)
  }

  function routerBack() {
    router.go(-1)
  }

  function toHome(newTab = false) {
    return routerPush({ name: 'root' }, newTab)
  }

  function toLogin(module = 'pwd-login', redirect?: string) {
    const target = redirect ?? router.currentRoute.value.fullPath
    return routerPush({ name: 'login', params: { module }, query: { redirect: target } })
  }

  function toLoginModule(module: string) {
    const { query } = router.currentRoute.value
    return routerPush({ name: 'login', params: { module }, query })
  }

  function toLoginRedirect() {
    const redirect = router.currentRoute.value.query?.redirect
    if (typeof redirect === 'string' && redirect) return routerPush(redirect)
    return toHome()
  }

  return { routerPush, routerBack, toHome, toLogin, toLoginModule, toLoginRedirect }
}
