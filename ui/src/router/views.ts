import type { RouteComponent } from 'vue-router'
import type { ComponentResolver, ComponentSource } from './transform'
import SessionPage from '@/views/session/index.vue'

type Loader = () => Promise<{ default: RouteComponent }>

/**
 * Pages that belong to the start-up code: only the session list, the page every sign-in lands on.
 * Whatever the start-up chunk holds, the main page's heap keeps for as long as it lives and every
 * full collection walks it, so the other pages come in on first use.
 */
const eagerViews: Record<string, RouteComponent> = {
  norvik_session: SessionPage,
}

/** Pages loaded on first use. */
const lazyViews: Record<string, Loader> = {
  norvik_env: () => import('@/views/env/index.vue'),
  'norvik_shortcut-cmd': () => import('@/views/shortcut-cmd/index.vue'),
  setting: () => import('@/views/setting/index.vue'),
  login: () => import('@/views/login/index.vue'),
  '403': () => import('@/views/exception/403.vue'),
  '404': () => import('@/views/exception/404.vue'),
  '500': () => import('@/views/exception/500.vue'),
  'not-found': () => import('@/views/exception/404.vue'),
  norvik_editor: () => import('@/views/editor/index.vue'),
  norvik_terminal: () => import('@/views/terminal/index.vue'),
  norvik_docker: () => import('@/views/docker/index.vue'),
}

const layouts: Record<'basic' | 'blank', Loader> = {
  basic: () => import('@/layouts/basic-layout/index.vue'),
  blank: () => import('@/layouts/blank-layout/index.vue'),
}

/** A copy of the component under the route's name, so keep-alive can tell the pages apart. */
function named(component: RouteComponent, name: string): RouteComponent {
  return { ...(component as object), name } as RouteComponent
}

export const viewResolver: ComponentResolver = {
  layout(kind) {
    return layouts[kind] as unknown as ComponentSource
  },
  view(name) {
    if (eagerViews[name]) return named(eagerViews[name], name)
    const load = lazyViews[name]
    if (!load) return undefined
    return () => load().then((m) => named(m.default, name))
  },
}
