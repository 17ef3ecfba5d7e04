import type { RouteDefinition } from '../types'

const norvik: RouteDefinition = {
  name: 'norvik',
  path: '/norvik',
  component: 'basic',
  meta: { title: '终端', icon: 'clarity:plugin-line', order: 4, hide: true },
  children: [
    {
      name: 'norvik_terminal',
      path: 'terminal',
      component: 'self',
      meta: {
        title: '连接中',
        icon: 'mdi:terminal',
        multiTab: true,
        keepAlive: true,
        requiresAuth: true,
        isTerminal: true,
      },
    },
    {
      name: 'norvik_docker',
      path: 'docker',
      component: 'self',
      meta: { title: 'Docker管理', icon: 'mdi:docker', multiTab: true, keepAlive: true, requiresAuth: true },
    },
  ],
}

export default norvik
