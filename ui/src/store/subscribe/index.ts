import { subscribeAppStore } from './app'
import { subscribeThemeStore } from './theme'

/** Store watchers that live as long as the application root. */
export function subscribeStore(): void {
  subscribeAppStore()
  subscribeThemeStore()
}

export { THEME_EVENT } from './theme'
