import type { RouteDefinition } from '../types'

const env: RouteDefinition = {
  name: 'norvik_env',
  path: '/norvik/env',
  component: 'self',
  meta: {
    title: '环境',
    i18nTitle: 'message.routes.norvik.env',
    icon: 'eos-icons:env',
    singleLayout: 'basic',
    order: 3,
    keepAlive: true,
    requiresAuth: true,
  },
}

export default env
