import type { RouteDefinition } from '../types'

export const LOGIN_MODULES = ['pwd-login', 'code-login', 'register', 'reset-pwd', 'bind-wechat'] as const

export const constantRoutes: RouteDefinition[] = [
  {
    name: 'root',
    path: '/',
    redirect: '/norvik/session',
    meta: { title: 'Root' },
  },
  {
    name: 'login',
    path: '/login',
    component: 'self',
    props: (route) => ({ module: (route.params.module as string) || 'pwd-login' }),
    meta: {
      title: '登录',
      dynamicPath: `/login/:module(${LOGIN_MODULES.join('|')})?`,
      singleLayout: 'blank',
    },
  },
  { name: '403', path: '/403', component: 'self', meta: { title: '无权限', singleLayout: 'blank' } },
  { name: '404', path: '/404', component: 'self', meta: { title: '未找到', singleLayout: 'blank' } },
  { name: '500', path: '/500', component: 'self', meta: { title: '服务器错误', singleLayout: 'blank' } },
  {
    name: 'not-found',
    path: '/:pathMatch(.*)*',
    component: 'blank',
    meta: { title: '未找到', singleLayout: 'blank' },
  },
]

export const constantRouteNames = constantRoutes.map((r) => r.name)
