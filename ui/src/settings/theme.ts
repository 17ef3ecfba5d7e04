export interface ThemeSettings {
  darkMode: boolean
  followSystemTheme: boolean
  isCustomizeDarkModeTransition: boolean
  layout: { minWidth: number; mode: 'vertical-mix' }
  scrollMode: 'content' | 'wrapper'
  themeColor: string
  otherColor: { info: string; success: string; warning: string; error: string }
  isCustomizeInfoColor: boolean
  fixedHeaderAndTab: boolean
  header: { height: number }
  tab: { visible: boolean; height: number; isCache: boolean }
  sider: { inverted: boolean; mixWidth: number; mixCollapsedWidth: number; mixChildMenuWidth: number }
  page: { animate: boolean; animateMode: string }
}

export const DEFAULT_THEME_COLOR = '#1890ff'

export const themeSettings: ThemeSettings = {
  darkMode: true,
  followSystemTheme: false,
  isCustomizeDarkModeTransition: false,
  layout: { minWidth: 900, mode: 'vertical-mix' },
  scrollMode: 'content',
  themeColor: DEFAULT_THEME_COLOR,
  otherColor: { info: '#0099ad', success: '#52c41a', warning: '#faad14', error: '#f5222d' },
  isCustomizeInfoColor: false,
  fixedHeaderAndTab: true,
  header: { height: 56 },
  tab: { visible: true, height: 44, isCache: true },
  sider: { inverted: false, mixWidth: 80, mixCollapsedWidth: 48, mixChildMenuWidth: 200 },
  page: { animate: true, animateMode: 'fade-slide' },
}
