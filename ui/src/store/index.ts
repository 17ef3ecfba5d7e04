import type { App } from 'vue'
import { createPinia } from 'pinia'

export function setupStore(app: App): void {
  app.use(createPinia())
}

export { subscribeStore } from './subscribe'
