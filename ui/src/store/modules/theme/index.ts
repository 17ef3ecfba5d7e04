import { defineStore } from 'pinia'
import { darkTheme, type GlobalThemeOverrides } from 'naive-ui'
import { localStg } from '@/utils/storage'
import { getColorPalette } from '@/utils/color'
import type { ThemeSettings } from '@/settings/theme'
import { darkThemeTextOverrides, getNaiveThemeOverrides, initThemeSettings, lightThemeTextOverrides } from './shared'

const positive = (v: unknown) => typeof v === 'number' && v > 0

/** The five named colours; info follows the primary colour unless it was chosen. */
function namedColours(state: ThemeSettings) {
  const info = state.isCustomizeInfoColor ? state.otherColor.info : getColorPalette(state.themeColor, 7)
  return { primary: state.themeColor, ...state.otherColor, info }
}

export const useThemeStore = defineStore('theme-store', {
  state: (): ThemeSettings => initThemeSettings(),
  getters: {
    naiveThemeOverrides(state) {
      return getNaiveThemeOverrides(namedColours(state))
    },
    /** The overrides the window's kit is given: those above, plus each theme's text steps. */
    providedThemeOverrides(state): GlobalThemeOverrides {
      const overrides = this.naiveThemeOverrides
      const own = state.darkMode ? darkThemeTextOverrides() : lightThemeTextOverrides(namedColours(state))
      return { ...overrides, ...own, common: { ...overrides.common, ...own.common } }
    },
    naiveTheme(state) {
      return state.darkMode ? darkTheme : undefined
    },
    pageAnimateMode(state): string | undefined {
      return state.page.animate ? state.page.animateMode : undefined
    },
  },
  actions: {
    cacheThemeSettings() {
      localStg.set('themeSettings', this.$state)
    },
    setDarkMode(darkMode: boolean) {
      this.darkMode = darkMode
    },
    setFollowSystemTheme(follow: boolean) {
      this.followSystemTheme = follow
    },
    setIsCustomizeDarkModeTransition(on: boolean) {
      this.isCustomizeDarkModeTransition = on
    },
    /** Only while following the system does its preference decide the mode. */
    setAutoFollowSystemMode(systemIsDark: boolean) {
      if (this.followSystemTheme) this.darkMode = systemIsDark
    },
    toggleDarkMode() {
      this.darkMode = !this.darkMode
    },
    setThemeColor(color: string) {
      this.themeColor = color
    },
    setTabIsCache(isCache: boolean) {
      this.tab.isCache = isCache
    },
    setLayoutMinWidth(minWidth: number) {
      this.layout.minWidth = minWidth
    },
    setLayoutMode(mode: ThemeSettings['layout']['mode']) {
      this.layout.mode = mode
    },
    setScrollMode(mode: ThemeSettings['scrollMode']) {
      this.scrollMode = mode
    },
    setSiderInverted(inverted: boolean) {
      this.sider.inverted = inverted
    },
    setIsFixedHeaderAndTab(fixed: boolean) {
      this.fixedHeaderAndTab = fixed
    },
    setTabVisible(visible: boolean) {
      this.tab.visible = visible
    },
    setPageIsAnimate(animate: boolean) {
      this.page.animate = animate
    },
    setPageAnimateMode(mode: string) {
      this.page.animateMode = mode
    },
    setHeaderHeight(height: number) {
      if (positive(height)) this.header.height = height
    },
    setTabHeight(height: number) {
      if (positive(height)) this.tab.height = height
    },
    setMixSiderWidth(width: number) {
      if (positive(width)) this.sider.mixWidth = width
    },
    setMixSiderCollapsedWidth(width: number) {
      this.sider.mixCollapsedWidth = width
    },
    setMixSiderChildMenuWidth(width: number) {
      this.sider.mixChildMenuWidth = width
    },
  },
})

export { addThemeCssVarsToHtml, handleCssDarkMode } from './shared'
