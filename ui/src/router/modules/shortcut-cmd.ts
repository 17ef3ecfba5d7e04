import type { RouteDefinition } from '../types'

const shortcutCmd: RouteDefinition = {
  name: 'norvik_shortcut-cmd',
  path: '/norvik/shortcut-cmd',
  component: 'self',
  meta: {
    title: '快捷命令',
    i18nTitle: 'message.routes.norvik.shortcutCmd',
    icon: 'mingcute:lightning-line',
    singleLayout: 'basic',
    order: 3,
    keepAlive: true,
    requiresAuth: true,
  },
}

export default shortcutCmd
