import { onBeforeUnmount, watch } from 'vue'
import { useI18n } from 'vue-i18n'
import { useRoute } from 'vue-router'
import { useThemeStore } from '@/store/modules/theme'
import { useTabStore } from '@/store/modules/tab'
import { routeTitle } from '@/router/guard'

/** Window-wide reactions: save theme and tabs before unloading, re-title on a language change. */
export function useGlobalEvents(): void {
  const theme = useThemeStore()
  const tabs = useTabStore()
  const route = useRoute()
  const { locale } = useI18n()

  const onBeforeUnload = () => {
    theme.cacheThemeSettings()
    tabs.cacheTabRoutes()
  }
  window.addEventListener('beforeunload', onBeforeUnload)
  onBeforeUnmount(() => window.removeEventListener('beforeunload', onBeforeUnload))

  watch(locale, () => {
    document.title = routeTitle(route)
  })
}
