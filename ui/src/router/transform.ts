import type { RouteComponent, RouteRecordRaw } from 'vue-router'
import type { RouteDefinition } from './types'

export type Lazy<T> = () => Promise<T>
export type ComponentSource = RouteComponent | Lazy<RouteComponent>

/** Where conversion finds the two layouts and the pages, so it can be run without the real files. */
export interface ComponentResolver {
  layout(kind: 'basic' | 'blank'): ComponentSource
  /** The page of a route name, named after the route (keep-alive matches by name), or undefined. */
  view(name: string): ComponentSource | undefined
}

export function missingViewText(name: string): string {
  return `路由“${name}”没有对应的组件文件！`
}

/** The page for a route name; a name without page is an error. */
export function getViewComponent(resolver: ComponentResolver, name: string): ComponentSource {
  const view = resolver.view(name)
  if (!view) throw new Error(missingViewText(name))
  return view
}

function joinPath(parent: string, child: string): string {
  if (child.startsWith('/')) return child
  return `${parent.replace(/\/$/, '')}/${child}`
}

function isMulti(route: RouteRecordRaw): boolean {
  return Boolean(route.meta?.multi)
}

function transformRoute(def: RouteDefinition, resolver: ComponentResolver): RouteRecordRaw[] {
  const item: Record<string, unknown> & { path: string; meta: RouteDefinition['meta'] } = {
    name: def.name,
    path: def.meta.dynamicPath || def.path,
    meta: { ...def.meta },
  }
  if (def.redirect) item.redirect = def.redirect
  if (def.props) item.props = def.props

  if (def.component) {
    try {
      switch (def.component) {
        case 'basic':
        case 'blank':
          item.component = resolver.layout(def.component)
          break
        case 'self':
          item.component = getViewComponent(resolver, def.name)
          break
        case 'multi':
          if (def.children?.length) item.meta.multi = true
          else console.error('多级路由缺少子路由: ', def)
          break
        default:
          console.error('路由组件解析失败: ', def)
      }
    } catch (e) {
      console.error('路由组件解析失败: ', def, e)
    }
  }

  if (def.meta.singleLayout) {
    if (def.children?.length) console.error('单独路由不应该有子路由: ', def)
    if (def.name === 'not-found') {
      // The router refuses a child named like its ancestor, so only the page record carries the name.
      delete item.name
      const page = resolver.view('not-found')
      item.children = [{ path: '', name: 'not-found', component: page, meta: { ...def.meta } } as RouteRecordRaw]
      return [item as unknown as RouteRecordRaw]
    }
    const parent = {
      path: `${item.path}-parent`,
      component: resolver.layout(def.meta.singleLayout === 'basic' ? 'basic' : 'blank'),
      redirect: def.path,
      children: [item],
    }
    return [parent as unknown as RouteRecordRaw]
  }

  if (def.children?.length) {
    const children = def.children.flatMap((child) => transformRoute(child, resolver))
    const first = children.find((c) => !isMulti(c))
    if (!first) console.error('该多级路由没有有效的子路径')
    const redirect = first ? joinPath(item.path, first.path) : '/'
    if (item.meta.multi) return children
    item.children = children
    item.redirect = redirect
  }
  return [item as unknown as RouteRecordRaw]
}

/** The table's definitions as router routes. */
export function transformRoutes(defs: RouteDefinition[], resolver: ComponentResolver): RouteRecordRaw[] {
  return defs.flatMap((def) => transformRoute(def, resolver))
}

/** Stable sort by `order` (ascending), level by level. */
export function sortRoutes(defs: RouteDefinition[]): RouteDefinition[] {
  return [...defs]
    .sort((a, b) => (Number(a.meta.order) || 0) - (Number(b.meta.order) || 0))
    .map((def) => (def.children ? { ...def, children: sortRoutes(def.children) } : def))
}

/** The route of every module file that has one; a module without is reported and skipped. */
export function collectModuleRoutes(modules: Record<string, { default?: RouteDefinition }>): RouteDefinition[] {
  const defs: RouteDefinition[] = []
  for (const key of Object.keys(modules)) {
    const def = modules[key]?.default
    if (def) defs.push(def)
    else console.error(`路由模块解析出错: key = ${key}`)
  }
  return sortRoutes(defs)
}

/** Names of the pages kept alive: children of the converted top-level routes with `keepAlive`. */
export function getCacheRoutes(routes: RouteRecordRaw[]): string[] {
  const names: string[] = []
  for (const route of routes) {
    for (const child of route.children ?? []) {
      if (child.meta?.keepAlive && typeof child.name === 'string') names.push(child.name)
    }
  }
  return names
}

export interface MenuEntry {
  key: string
  label: string
  routeName: string
  routePath: string
  i18nTitle?: string
  iconName?: string
  localIcon?: string
  icon?: () => unknown
  children?: MenuEntry[]
}

/** One menu entry per route without `hide`, children first converted the same way. */
export function transformRoutesToMenus(
  defs: RouteDefinition[],
  renderIcon?: (icon?: string, localIcon?: string) => () => unknown,
): MenuEntry[] {
  return defs
    .filter((def) => !def.meta.hide)
    .map((def) => {
      const entry: MenuEntry = {
        key: def.name,
        label: def.meta.title ?? def.name,
        routeName: def.name,
        routePath: def.path,
        i18nTitle: def.meta.i18nTitle,
        iconName: def.meta.icon,
        localIcon: def.meta.localIcon,
      }
      if (renderIcon) entry.icon = renderIcon(def.meta.icon, def.meta.localIcon)
      if (def.children?.length) entry.children = transformRoutesToMenus(def.children, renderIcon)
      return entry
    })
}
