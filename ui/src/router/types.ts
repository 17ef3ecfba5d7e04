import type { RouteLocationNormalizedLoaded, RouteMeta } from 'vue-router'

export type RouteComponentKind = 'basic' | 'blank' | 'multi' | 'self'

/** A route as the table writes it; converted into router routes when installed. */
export interface RouteDefinition {
  name: string
  path: string
  component?: RouteComponentKind
  redirect?: string
  children?: RouteDefinition[]
  props?: (route: RouteLocationNormalizedLoaded) => Record<string, unknown>
  meta: RouteMeta
}
