import type { GlobalThemeOverrides } from 'naive-ui'
import { localStg } from '@/utils/storage'
import { addColorAlpha, getColorPalette, getColorPalettes, rgbTriple } from '@/utils/color'
import { themeSettings, type ThemeSettings } from '@/settings/theme'

type ColorName = 'primary' | 'info' | 'success' | 'warning' | 'error'
const SCENES = ['', 'Suppl', 'Hover', 'Pressed', 'Active'] as const

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** Stored values over the defaults, so a record from an older build never lacks a field. */
function mergeOver<T>(defaults: T, stored: unknown): T {
  if (!isPlainObject(defaults) || !isPlainObject(stored)) {
    return (stored === undefined || typeof stored !== typeof defaults ? defaults : stored) as T
  }
  const out: Record<string, unknown> = {}
  for (const key of Object.keys(defaults)) out[key] = mergeOver((defaults as Record<string, unknown>)[key], stored[key])
  return out as T
}

function isUsableColor(color: unknown): color is string {
  if (typeof color !== 'string' || !color) return false
  try {
    getColorPalette(color, 6)
    return true
  } catch {
    return false
  }
}

/** The state a window starts with: the stored record, else the defaults with the stored colour. */
export function initThemeSettings(): ThemeSettings {
  const defaults: ThemeSettings = structuredClone(themeSettings)
  const stored = localStg.get<unknown>('themeSettings')
  if (isPlainObject(stored)) {
    const merged = structuredClone(mergeOver(defaults, stored))
    // every colour getter parses the primary colour; a damaged one would stop the whole UI
    if (!isUsableColor(merged.themeColor)) merged.themeColor = themeSettings.themeColor
    return merged
  }
  const color = localStg.get<unknown>('themeColor')
  if (isUsableColor(color)) defaults.themeColor = color
  if (!defaults.isCustomizeInfoColor) defaults.otherColor.info = getColorPalette(defaults.themeColor, 7)
  return defaults
}

function colorEntries(name: ColorName, color: string): Record<string, string> {
  const values = [color, color, getColorPalette(color, 5), getColorPalette(color, 7), addColorAlpha(color, 0.1)]
  const out: Record<string, string> = {}
  SCENES.forEach((scene, i) => {
    out[`${name}Color${scene}`] = values[i]
  })
  return out
}

export function getNaiveThemeOverrides(colors: Record<ColorName, string>): GlobalThemeOverrides {
  const common: Record<string, string> = {}
  for (const name of Object.keys(colors) as ColorName[]) Object.assign(common, colorEntries(name, colors[name]))
  // the UI's own font stack (styles/index.css) in place of naive-ui's, which names no CJK font
  common.fontFamily = 'var(--norvik-font-family)'
  return { common, LoadingBar: { colorLoading: colors.primary } }
}

/**
 * The kit's placeholder greys read 1.8:1 on a light field and 2.9:1 on a dark one, too faint to
 * tell what the field wants. These read at least 3.2:1 on the fields and the frames around them
 * and still stay fainter than a typed text.
 */
export const PLACEHOLDER_COLOURS = { light: '#858585', dark: 'rgba(255, 255, 255, 0.5)' } as const

/** What the dark theme adds to the overrides, so that its texts can be read: the placeholder grey. */
export function darkThemeTextOverrides(): GlobalThemeOverrides {
  return { common: { placeholderColor: PLACEHOLDER_COLOURS.dark } }
}

/**
 * What the light theme adds to the overrides, so that its texts can be read:
 * - a tag draws its text in its status colour on a pale tint of the same colour, where the lighter
 *   colours (the amber warning, the green success) vanish on a white page; there the text takes a
 *   darker step of the colour (the dark theme's tints are dark and keep the colour itself);
 * - a primary button keeps the focus after its click and would stay in the pale hover step, under
 *   its white text, until the user clicks elsewhere; focused, it keeps the primary colour;
 * - the placeholder grey.
 */
export function lightThemeTextOverrides(colors: Record<ColorName, string>): GlobalThemeOverrides {
  const Tag: Record<string, string> = {}
  for (const name of Object.keys(colors) as ColorName[]) {
    const step = name === 'success' || name === 'warning' ? 8 : 7
    Tag[`textColor${name[0].toUpperCase()}${name.slice(1)}`] = getColorPalette(colors[name], step)
  }
  return { common: { placeholderColor: PLACEHOLDER_COLOURS.light }, Tag, Button: { colorFocusPrimary: colors.primary } }
}

const kebab = (key: string) => key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)

/** Declarations of the colour variables: one per override colour plus the ten primary steps. */
export function themeCssVars(common: Record<string, unknown>): string[] {
  const decls: string[] = []
  for (const [key, value] of Object.entries(common)) {
    if (!value || typeof value !== 'string' || !/Color/.test(key)) continue
    decls.push(`--${kebab(key)}: ${rgbTriple(value)}`)
    if (key === 'primaryColor') {
      getColorPalettes(value).forEach((c, i) => decls.push(`--primary-color${i + 1}: ${rgbTriple(c)}`))
    }
  }
  return decls
}

export function addThemeCssVarsToHtml(common: Record<string, unknown>, root: HTMLElement = document.documentElement): void {
  const decls = themeCssVars(common).join(';')
  const current = root.style.cssText.trim()
  root.style.cssText = current ? `${current.replace(/;$/, '')};${decls}` : decls
}

export function handleCssDarkMode(root: HTMLElement = document.documentElement) {
  return {
    addDarkClass: () => root.classList.add('dark'),
    removeDarkClass: () => root.classList.remove('dark'),
  }
}
