import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { RouteRecordRaw } from 'vue-router'
import { localStg } from '@/utils/storage'
import { setShellInfo, setTransport } from '@/shell'
import { constantRoutes } from './routes/constant'
import {
  collectModuleRoutes,
  getCacheRoutes,
  sortRoutes,
  transformRoutes,
  transformRoutesToMenus,
  type ComponentResolver,
} from './transform'
import { routePath, transformRoutePathToRouteName } from './helpers'
import type { RouteDefinition } from './types'

const Page = { name: 'page', render: () => null }
const resolver: ComponentResolver = {
  layout: (kind) => ({ name: `${kind}-layout`, render: () => null }),
  view: (name) => (['login', '403', '404', '500', 'not-found', 'norvik_session', 'norvik_terminal', 'norvik_docker', 'setting'].includes(name) ? { ...Page, name } : undefined),
}

const modules = import.meta.glob<{ default?: RouteDefinition }>('./modules/*.ts', { eager: true })
const moduleRoutes = collectModuleRoutes(modules)

describe('route helpers', () => {
  it.each([
    ['root', '/'],
    ['norvik_shortcut-cmd', '/norvik/shortcut-cmd'],
    ['norvik_session', '/norvik/session'],
    ['setting', '/setting'],
  ])('routePath(%s) is %s', (name, path) => {
    expect(routePath(name)).toBe(path)
  })

  it.each([
    ['/norvik/session', 'norvik_session'],
    ['/setting', 'setting'],
  ])('the route name of %s is %s', (path, name) => {
    expect(transformRoutePathToRouteName(path)).toBe(name)
  })
})

describe('route conversion', () => {
  const routes = transformRoutes([...constantRoutes, ...moduleRoutes], resolver)
  const byPath = (p: string) => routes.find((r) => r.path === p) as RouteRecordRaw & { children?: RouteRecordRaw[] }

  it('sorts the table by order, keeping the table order for equal orders', () => {
    expect(moduleRoutes.map((r) => r.name)).toEqual([
      'norvik_session',
      'norvik_editor',
      'norvik_env',
      'norvik_shortcut-cmd',
      'norvik',
      'setting',
    ])
    const defs = [3, 1, 3, 2].map((order, i) => ({ name: `r${i}`, path: `/r${i}`, meta: { order } }))
    expect(sortRoutes(defs).map((r) => r.name)).toEqual(['r1', 'r3', 'r0', 'r2'])
  })

  it('wraps a single page in its layout under "-parent"', () => {
    const parent = byPath('/norvik/session-parent')
    expect(parent.redirect).toBe('/norvik/session')
    expect((parent.component as { name: string }).name).toBe('basic-layout')
    expect(parent.children!.map((c) => [c.name, c.path, (c.component as { name: string }).name])).toEqual([
      ['norvik_session', '/norvik/session', 'norvik_session'],
    ])
    expect((byPath('/norvik/editor-parent').component as { name: string }).name).toBe('blank-layout')
  })

  it('registers the sign-in page under its module pattern', () => {
    const parent = routes.find((r) => r.path.startsWith('/login/'))!
    expect(parent.children![0].path).toBe('/login/:module(pwd-login|code-login|register|reset-pwd|bind-wechat)?')
    expect(parent.redirect).toBe('/login')
  })

  it('gives the catch-all its 404 page as the named empty-path child', () => {
    const notFound = byPath('/:pathMatch(.*)*')
    expect(notFound.name).toBeUndefined()
    expect(notFound.children!.map((c) => [c.path, c.name])).toEqual([['', 'not-found']])
  })

  it('redirects a layout with children to its first child', () => {
    const norvik = byPath('/norvik')
    expect(norvik.redirect).toBe('/norvik/terminal')
    expect(norvik.children!.map((c) => c.name)).toEqual(['norvik_terminal', 'norvik_docker'])
  })

  it('keeps alive every page that asks for it', () => {
    expect(getCacheRoutes(transformRoutes(moduleRoutes, resolver))).toEqual([
      'norvik_session',
      'norvik_editor',
      'norvik_env',
      'norvik_shortcut-cmd',
      'norvik_terminal',
      'norvik_docker',
      'setting',
    ])
  })

  it('reports a page missing from the page map and leaves the route without component', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const [parent] = transformRoutes([moduleRoutes.find((r) => r.name === 'norvik_env')!], resolver)
    expect(parent.children![0].component).toBeUndefined()
    expect(error).toHaveBeenCalledWith('路由组件解析失败: ', expect.anything(), new Error('路由“norvik_env”没有对应的组件文件！'))
  })

  it('reports a module without route and skips it', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(collectModuleRoutes({ './modules/a.ts': {}, './modules/b.ts': { default: moduleRoutes[0] } })).toHaveLength(1)
    expect(error).toHaveBeenCalledWith('路由模块解析出错: key = ./modules/a.ts')
  })

  it('builds the menu from every route without hide', () => {
    expect(transformRoutesToMenus(moduleRoutes).map((m) => [m.key, m.label, m.routePath, m.i18nTitle])).toEqual([
      ['norvik_session', '会话', '/norvik/session', 'message.routes.norvik.session'],
      ['norvik_editor', '编辑器', '/norvik/editor', undefined],
      ['norvik_env', '环境', '/norvik/env', 'message.routes.norvik.env'],
      ['norvik_shortcut-cmd', '快捷命令', '/norvik/shortcut-cmd', 'message.routes.norvik.shortcutCmd'],
      ['setting', '设置', '/setting', undefined],
    ])
  })
})

describe('navigation guard', () => {
  beforeEach(() => {
    window.localStorage.clear()
    setActivePinia(createPinia())
    setShellInfo({ label: 'Norvik' })
    setTransport({ post: async () => ({ ok: false, error: 'command `server_getUserInfo` not found' }) })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
  })

  async function navigate(token: string | null, path: string, signedInFirst = false) {
    vi.resetModules()
    // a fresh module graph: the route store installs into this router
    const { router } = await import('./instance')
    const { createRouterGuard } = await import('./guard')
    ;(await import('@/store/router')).setStoreRouter(router)
    createRouterGuard(router)
    if (token !== null) localStg.set('token', token)
    if (signedInFirst) {
      await router.push('/')
    }
    await router.push(path)
    const route = router.currentRoute.value
    return { name: route.name, fullPath: route.fullPath }
  }

  it.each([
    ['no token, a page', null, '/norvik/session', 'login', '/login?redirect=/norvik/session'],
    ['no token, the start page', null, '/', 'login', '/login?redirect=/norvik/session'],
    ['no token, a terminal', null, '/norvik/terminal?channelId=a', 'login', '/login?redirect=/norvik/terminal?channelId%3Da'],
    ['no token, an unknown path', null, '/abc', 'login', '/login?redirect=/abc'],
    ['no token, the sign-in page', null, '/login', 'login', '/login'],
    ['no token, a sign-in module', null, '/login/code-login', 'login', '/login/code-login'],
    ['no token, an exception page', null, '/404', '404', '/404'],
    ['the temporary token, the start page', 'kbzcmjgzlIlmpm', '/', 'norvik_session', '/norvik/session'],
    ['a token, a page', 'kbzcmjgzlIlmpm', '/setting', 'setting', '/setting'],
    ['a token, the sign-in page', 'kbzcmjgzlIlmpm', '/login', 'norvik_session', '/norvik/session'],
    ['a token, a terminal with its query', 'kbzcmjgzlIlmpm', '/norvik/terminal?channelId=a', 'norvik_terminal', '/norvik/terminal?channelId=a'],
    ['an account token whose user cannot be read', 'acct', '/norvik/env', 'norvik_env', '/norvik/env'],
  ])('%s', async (_, token, path, name, fullPath) => {
    const to = await navigate(token, path)
    expect(to.name).toBe(name)
    expect(decodeURIComponent(to.fullPath)).toBe(decodeURIComponent(fullPath))
  })

  it('sends an unknown path to 404 once the routes are installed', async () => {
    const to = await navigate('kbzcmjgzlIlmpm', '/abc', true)
    expect(to).toEqual({ name: '404', fullPath: '/404' })
  })

  it('copies the tab title, icon, temporary flag and address from the query', async () => {
    vi.resetModules()
    // a fresh module graph: the route store installs into this router
    const { router } = await import('./instance')
    const { createRouterGuard } = await import('./guard')
    ;(await import('@/store/router')).setStoreRouter(router)
    createRouterGuard(router)
    localStg.set('token', 'kbzcmjgzlIlmpm')
    await router.push('/norvik/terminal?channelId=a&title=web1&icon=mdi:linux&temp=true&address=10.0.0.1:22')
    const { meta } = router.currentRoute.value
    expect([meta.title, meta.icon, meta.isTemp, meta.addData]).toEqual(['web1', 'mdi:linux', 'true', { address: '10.0.0.1:22' }])
    await router.push('/norvik/terminal?channelId=b')
    expect(router.currentRoute.value.meta.title).toBe('连接中')
  })
})

// Navigations restore the scroll offsets 400 ms later; those timers must run before the page
// environment goes away.
afterAll(() => new Promise((resolve) => setTimeout(resolve, 500)))

describe('scroll behaviour', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.useFakeTimers()
  })

  it('gives each tab its own offsets back in the main scroll region, 400 ms after switching', async () => {
    const { scrollBehavior } = await import('./scroll')
    const { useTabStore } = await import('@/store/modules/tab')
    const { SCROLL_EL_ID } = await import('@/store/modules/app')
    const main = document.createElement('main')
    main.id = SCROLL_EL_ID
    document.body.append(main)
    try {
      const tabs = useTabStore()
      const tab = (fullPath: string) => ({ name: fullPath, fullPath, meta: {}, scrollPosition: { left: 0, top: 0 } })
      tabs.tabs = [tab('/norvik/session'), tab('/setting')]
      const at = (path: string) => ({ path, hash: '', meta: { keepAlive: true } }) as never
      const switchTo = async (to: string, from: string) => {
        const done = scrollBehavior(at(to), at(from), null) as Promise<unknown>
        await vi.advanceTimersByTimeAsync(399)
        const before = [main.scrollLeft, main.scrollTop]
        await vi.advanceTimersByTimeAsync(1)
        // the window itself is never scrolled
        expect(await done).toBe(false)
        return before
      }

      main.scrollLeft = 7
      main.scrollTop = 120
      expect(await switchTo('/setting', '/norvik/session')).toEqual([7, 120])
      expect([main.scrollLeft, main.scrollTop]).toEqual([0, 0])
      main.scrollTop = 30
      await switchTo('/norvik/session', '/setting')
      expect([main.scrollLeft, main.scrollTop]).toEqual([7, 120])
      await switchTo('/setting', '/norvik/session')
      expect([main.scrollLeft, main.scrollTop]).toEqual([0, 30])
    } finally {
      main.remove()
      vi.useRealTimers()
    }
  })
})
