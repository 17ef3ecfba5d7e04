import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { darkTheme } from 'naive-ui'
import { localStg } from '@/utils/storage'
import { useThemeStore } from '.'

beforeEach(() => {
  window.localStorage.clear()
  setActivePinia(createPinia())
})

describe('theme store at start-up', () => {
  it.each([
    ['a first start', () => {}, { darkMode: true, themeColor: '#1890ff', info: '#096dd9', height: 44 }],
    ['a stored colour only', () => localStg.set('themeColor', '#f5222d'), { darkMode: true, themeColor: '#f5222d', info: '#cf1322', height: 44 }],
    [
      'a stored record from an older build lacking fields',
      () => localStg.set('themeSettings', { darkMode: false, themeColor: '#52c41a', otherColor: { info: '#123456' } }),
      { darkMode: false, themeColor: '#52c41a', info: '#123456', height: 44 },
    ],
    [
      'a stored record with a damaged colour',
      () => localStg.set('themeSettings', { darkMode: false, themeColor: 'nonsense', tab: { height: 50 } }),
      { darkMode: false, themeColor: '#1890ff', info: '#0099ad', height: 50 },
    ],
    ['an unreadable record', () => window.localStorage.setItem('themeSettings', 'garbage'), { darkMode: true, themeColor: '#1890ff', info: '#096dd9', height: 44 }],
  ])('%s', (_, prepare, expected) => {
    prepare()
    const theme = useThemeStore()
    expect({ darkMode: theme.darkMode, themeColor: theme.themeColor, info: theme.otherColor.info, height: theme.tab.height }).toEqual(expected)
    expect(theme.naiveTheme).toBe(theme.darkMode ? darkTheme : undefined)
  })

  it('follows the system only while asked to, and ignores empty sizes', () => {
    const theme = useThemeStore()
    theme.setAutoFollowSystemMode(false)
    expect(theme.darkMode).toBe(true)
    theme.setFollowSystemTheme(true)
    theme.setAutoFollowSystemMode(false)
    expect(theme.darkMode).toBe(false)
    theme.setTabHeight(0)
    theme.setHeaderHeight(60)
    expect([theme.tab.height, theme.header.height]).toEqual([44, 60])
    theme.setPageIsAnimate(false)
    expect(theme.pageAnimateMode).toBeUndefined()
  })

  it('stores the whole state and starts from it', () => {
    const theme = useThemeStore()
    theme.setDarkMode(false)
    theme.setIsCustomizeDarkModeTransition(true)
    theme.cacheThemeSettings()
    setActivePinia(createPinia())
    const again = useThemeStore()
    expect([again.darkMode, again.isCustomizeDarkModeTransition]).toEqual([false, true])
  })
})

describe('overrides given to the kit', () => {
  it('darken the tag texts and keep a focused primary button primary in the light theme only, give each theme its placeholder grey, and leave the colour variables alone', () => {
    const theme = useThemeStore()
    // the colour variables of the page come from the common overrides without the theme's steps
    expect(theme.naiveThemeOverrides.common).not.toHaveProperty('placeholderColor')
    const dark = theme.providedThemeOverrides
    expect(dark.common).toEqual({ ...theme.naiveThemeOverrides.common, placeholderColor: 'rgba(255, 255, 255, 0.5)' })
    expect([dark.Tag, dark.Button]).toEqual([undefined, undefined])
    theme.setDarkMode(false)
    const light = theme.providedThemeOverrides
    expect(light.common).toEqual({ ...theme.naiveThemeOverrides.common, placeholderColor: '#858585' })
    // the amber and green a step further than the blue and red, which are darker to begin with
    expect(light.Tag).toEqual({
      textColorPrimary: '#096dd9',
      textColorInfo: '#0050b3',
      textColorSuccess: '#237804',
      textColorWarning: '#ad6800',
      textColorError: '#cf1322',
    })
    expect(light.Button).toEqual({ colorFocusPrimary: '#1890ff' })
  })
})
