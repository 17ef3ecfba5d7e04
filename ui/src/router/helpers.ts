/** A typed identity for route names. */
export function routeName<T extends string>(name: T): T {
  return name
}

/** "root" is "/"; any other name is its segments joined by "/" ("norvik_shortcut-cmd"). */
export function transformRouteNameToRoutePath(name: string): string {
  if (name === 'root') return '/'
  return `/${name.replace(/_/g, '/')}`
}

export const routePath = transformRouteNameToRoutePath

export function transformRoutePathToRouteName(path: string): string {
  return path.replace(/^\//, '').split('/').join('_')
}
