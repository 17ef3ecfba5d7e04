import type { RouteComponent } from 'vue-router'
import type { ComponentResolver, ComponentSource } from './transform'
import SessionPage from '@/views/session/index.vue'
import EnvPage from '@/views/env/index.vue'
import ShortcutCmdPage from '@/views/shortcut-cmd/index.vue'
import SettingPage from '@/views/setting/index.vue'

type Loader = () => Promise<{ default: RouteComponent }>

/** Pages that belong to the start-up code. */
const eagerViews: Record<string, RouteComponent> = {
  norvik_session: SessionPage,
  norvik_env: EnvPage,
  'norvik_shortcut-cmd': ShortcutCmdPage,
  setting: SettingPage,
}

/** Pages loaded on first use. */
const lazyViews: Record<string, Loader> = {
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
