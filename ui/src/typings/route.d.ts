import 'vue-router'

declare module 'vue-router' {
  interface RouteMeta {
    title?: string
    i18nTitle?: string
    icon?: string
    localIcon?: string
    order?: number
    keepAlive?: boolean
    singleLayout?: 'basic' | 'blank'
    requiresAuth?: boolean
    hide?: boolean
    multiTab?: boolean
    isTerminal?: boolean
    dynamicPath?: string
    /** Set from the navigation's query. */
    isTemp?: unknown
    addData?: { address: string }
    isSplit?: boolean
    connectionFailed?: boolean
    multi?: boolean
  }
}
