import { createRouter, createWebHistory, type RouterHistory } from 'vue-router'
import { constantRoutes } from './routes/constant'
import { transformRoutes } from './transform'
import { viewResolver } from './views'
import { scrollBehavior } from './scroll'

export function createAppRouter(history: RouterHistory = createWebHistory('/')) {
  return createRouter({
    history,
    routes: transformRoutes(constantRoutes, viewResolver),
    scrollBehavior,
  })
}

export const router = createAppRouter()
