import type { RouteDefinition } from '../types'

const editor: RouteDefinition = {
  name: 'norvik_editor',
  path: '/norvik/editor',
  component: 'self',
  meta: { title: '编辑器', singleLayout: 'blank', order: 3, keepAlive: true, requiresAuth: true },
}

export default editor
