import type { Router } from 'vue-router'

let current: Router | null = null

/**
 * The stores navigate with the application's router, which is handed to them once at start-up
 * (`setupRouter`), so no store imports the router module: the router's scroll behaviour and guard
 * use the stores, and an import back would close a cycle.
 */
export function setStoreRouter(router: Router | null): void {
  current = router
}

export function storeRouter(): Router {
  if (!current) throw new Error('the router has not been handed to the stores yet')
  return current
}
