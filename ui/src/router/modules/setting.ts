import type { RouteDefinition } from '../types'

const setting: RouteDefinition = {
  name: 'setting',
  path: '/setting',
  component: 'self',
  meta: { title: '设置', icon: 'uil:setting', singleLayout: 'basic', order: 10, keepAlive: true, requiresAuth: true },
}

export default setting
