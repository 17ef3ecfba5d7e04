import type { ITheme } from '@xterm/xterm'

export const COLOR_NAMES = [
  'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
  'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite',
] as const

function scheme(name: string, foreground: string, background: string, cursor: string, colors: string[]): ITheme & { name: string } {
  const theme: Record<string, string> = { name, foreground, background, cursor, selectionBackground: '#88888888' }
  COLOR_NAMES.forEach((n, i) => (theme[n] = colors[i]))
  return theme as unknown as ITheme & { name: string }
}

export const VibrantDarkTheme = scheme('Vibrant Dark Theme', '#c7c7c1', '#1a1a1a', '#f6f7ec', [
  '#1a1a1a', '#f4005f', '#98e024', '#fa8419', '#9d65ff', '#f4005f', '#58d1eb', '#ffffff',
  '#625e4c', '#f4005f', '#98e024', '#e0d561', '#9d65ff', '#f4005f', '#58d1eb', '#ffffff',
])

export const SpringScheme = scheme('SpringScheme', '#4d4d4c', '#ffffff', '#4d4d4c', [
  '#000000', '#ff4d83', '#1f8c3b', '#1fc95b', '#1dd3ee', '#8959a8', '#3e999f', '#ffffff',
  '#000000', '#ff0021', '#1fc231', '#d5b807', '#15a9fd', '#8959a8', '#3e999f', '#ffffff',
])
