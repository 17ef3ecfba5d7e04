import type { App } from 'vue'
import { router } from './instance'
import { createRouterGuard } from './guard'

export { router }

/** Installs the router and its guards and waits for the first navigation, guards included. */
export async function setupRouter(app: App): Promise<void> {
  app.use(router)
  createRouterGuard(router)
  await router.isReady()
}

export { routeName, routePath, transformRouteNameToRoutePath, transformRoutePathToRouteName } from './helpers'
