import { createApp } from 'vue'
import App from './App.vue'
import AppLoading from './components/common/app-loading.vue'
import { initShell, installDragRegion, installEventEntry } from './shell'
import { setupStore } from './store'
import { setupDirectives } from './plugins/directives'
import { setupIconify } from './plugins/iconify'
import { setupSvgSprite } from './plugins/svg-sprite'
import { setupRouter } from './router'
import { setupI18n } from './locales'
import { installTerminalRuntime } from './utils/terminal/runtime'

/** Loading screen first, then stores, directives, the router's first navigation and the texts. */
export async function setupApp() {
  const appLoading = createApp(AppLoading)
  appLoading.mount('#appLoading')

  const app = createApp(App)
  setupStore(app)
  // Window-wide terminal parts (hotkeys, the one output listener) exist before any page opens.
  installTerminalRuntime()
  setupDirectives(app)
  await setupRouter(app)
  setupI18n(app)

  appLoading.unmount()
  app.mount('#app')
  return app
}

export async function start() {
  // Events may arrive as soon as the page runs; the entry exists before anything listens.
  installEventEntry()
  installDragRegion()
  setupIconify()
  setupSvgSprite()
  await initShell()
  return setupApp()
}
