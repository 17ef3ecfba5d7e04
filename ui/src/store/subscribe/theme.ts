import { effectScope, onScopeDispose, watch } from 'vue'
import { useOsTheme } from 'naive-ui'
import { listen } from '@/shell'
import { localStg } from '@/utils/storage'
import { addThemeCssVarsToHtml, handleCssDarkMode, useThemeStore } from '../modules/theme'

export const THEME_EVENT = 'app-theme-dark-mode'

/** Watchers of the theme store for the lifetime of the application root. Call inside setup. */
export function subscribeThemeStore(): void {
  const theme = useThemeStore()
  const osTheme = useOsTheme()
  const { addDarkClass, removeDarkClass } = handleCssDarkMode()
  const scope = effectScope()

  scope.run(() => {
    watch(
      () => theme.themeColor,
      (color) => localStg.set('themeColor', color),
      { immediate: true },
    )
    watch(
      () => theme.naiveThemeOverrides,
      (overrides) => {
        if (overrides.common) addThemeCssVarsToHtml(overrides.common as Record<string, unknown>)
      },
      { immediate: true },
    )
    watch(
      () => theme.darkMode,
      (dark) => (dark ? addDarkClass() : removeDarkClass()),
      { immediate: true },
    )
    watch(osTheme, (mode) => theme.setAutoFollowSystemMode(mode === 'dark'), { immediate: true })
  })

  const stopListening = listen<{ darkMode?: unknown }>(THEME_EVENT, ({ payload }) => {
    if (typeof payload?.darkMode === 'boolean' && payload.darkMode !== theme.darkMode) theme.setDarkMode(payload.darkMode)
  })

  const root = document.documentElement
  const applyOverflow = () => {
    root.style.overflowX = root.clientWidth < theme.layout.minWidth ? 'auto' : 'hidden'
  }
  const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(applyOverflow)
  observer?.observe(root)
  if (!observer) window.addEventListener('resize', applyOverflow)

  onScopeDispose(() => {
    scope.stop()
    stopListening()
    observer?.disconnect()
    window.removeEventListener('resize', applyOverflow)
  })
}
