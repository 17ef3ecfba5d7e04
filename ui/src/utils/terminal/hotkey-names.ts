/** One Latin letter, in either case: such keys are named by their upper-case letter. */
export const REGEX_LATIN_KEYNAME = /^[A-Za-z]$/

export interface PlatformKeyNames {
  meta: string
  alt: string
}

let names: PlatformKeyNames = { meta: 'Super', alt: 'Alt' }

/** Decided once from `system_get_platform`. */
export function setPlatformKeyNames(platform: string): void {
  if (platform === 'macos') names = { meta: '⌘', alt: '⌥' }
  else if (platform === 'windows') names = { meta: 'Win', alt: 'Alt' }
  else names = { meta: 'Super', alt: 'Alt' }
}

export function platformKeyNames(): PlatformKeyNames {
  return { ...names }
}

const CODE_NAMES: Record<string, string> = {
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
  IntlBackslash: '`',
  Minus: '-',
  Equal: '=',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
}

export interface KeyLike {
  key: string
  code: string
}

export function getKeyName(event: KeyLike): string {
  const { key, code } = event
  if (key === 'Control') return 'Ctrl'
  if (key === 'Meta') return names.meta
  if (key === 'Alt') return names.alt
  if (key === 'Shift') return 'Shift'
  if (key === '`' || key === '~') return key
  if (REGEX_LATIN_KEYNAME.test(key)) return key.toUpperCase()
  const stripped = (code ?? '').replace('Key', '').replace('Arrow', '').replace('Digit', '')
  return CODE_NAMES[stripped] ?? stripped
}

export function isModifierName(name: string): boolean {
  return name === 'Ctrl' || name === 'Shift' || name === names.meta || name === names.alt
}

/** Modifiers first in the order Ctrl, meta, alt, Shift; the other keys in the order pressed. */
export function getKeystrokeName(pressed: Iterable<string>): string {
  const keys = [...pressed]
  const mods = ['Ctrl', names.meta, names.alt, 'Shift'].filter((m) => keys.includes(m))
  const others = keys.filter((k) => !isModifierName(k))
  return [...mods, ...others].join('-')
}
