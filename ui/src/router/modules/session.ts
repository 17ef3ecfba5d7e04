import type { RouteDefinition } from '../types'

const session: RouteDefinition = {
  name: 'norvik_session',
  path: '/norvik/session',
  component: 'self',
  meta: {
    title: '会话',
    i18nTitle: 'message.routes.norvik.session',
    icon: 'clarity:host-line',
    singleLayout: 'basic',
    order: 1,
    keepAlive: true,
    requiresAuth: true,
  },
}

export default session
