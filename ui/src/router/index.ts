import type { App } from 'vue'
import { router } from './instance'
import { createRouterGuard } from './guard'
import { setStoreRouter } from '@/store/router'

export { router }

/** Hands the router to the stores, installs it and its guards and waits for the first navigation, guards included. */
export async function setupRouter(app: App): Promise<void> {
  setStoreRouter(router)
  app.use(router)
  createRouterGuard(router)
  await router.isReady()
}

export { routeName, routePath, transformRouteNameToRoutePath, transformRoutePathToRouteName } from './helpers'
