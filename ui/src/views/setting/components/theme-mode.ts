export type ThemeMode = 'light' | 'dark' | 'auto'

interface ThemeModeState {
  followSystemTheme: boolean
  darkMode: boolean
  setFollowSystemTheme(follow: boolean): void
  setDarkMode(dark: boolean): void
}

export function currentThemeMode(state: Pick<ThemeModeState, 'followSystemTheme' | 'darkMode'>): ThemeMode {
  if (state.followSystemTheme) return 'auto'
  return state.darkMode ? 'dark' : 'light'
}

/**
 * "auto" only starts following the system; "light" and "dark" stop following, set the mode and are
 * announced to the other windows.
 */
export function applyThemeMode(state: ThemeModeState, mode: ThemeMode, announce: (darkMode: boolean) => void): void {
  if (mode === 'auto') {
    state.setFollowSystemTheme(true)
    return
  }
  state.setFollowSystemTheme(false)
  const dark = mode === 'dark'
  state.setDarkMode(dark)
  announce(dark)
}
