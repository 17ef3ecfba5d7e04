import { invoke } from '@/shell'

/** The text of a rejected call. */
export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e)
}

/** The settings wrappers that also show a failure: the page keeps what the user typed. */
async function shown<T>(call: Promise<T>): Promise<T> {
  try {
    return await call
  } catch (e) {
    window.$message?.error(errorMessage(e))
    throw e
  }
}

export interface AppRecord {
  language: string
  enableAutoUpdate: boolean
  enableAnalysis: boolean
}

/** The terminal settings record; the page keeps every field the back end gives, shown or not. */
export interface TerminalRecord {
  frontend?: string
  fontFamily?: string
  fontSize?: number | null
  fontWeight?: number | null
  boldFontWeight?: number | null
  fallbackFont?: string | null
  linePadding?: number | null
  bracketedPaste?: boolean
  ligatures?: boolean
  cursor?: string
  cursorBlink?: boolean
  showTabProfileIcon?: boolean
  pasteOnMiddleClick?: boolean
  copyOnSelect?: boolean
  warnOnMultiLinePaste?: boolean
  scrollOnInput?: boolean
  wordSeparator?: string | null
  trimWhitespaceAndNewlinesOnPaste?: boolean
  drawBoldTextInBrightColors?: boolean
  scrollbackLines?: number | null
  minimumContrastRatio?: number | null
  sixelGraphicsSupport?: boolean
  useAltAsMetaKey?: boolean
  copyWithFormatting?: boolean
  bell?: string
  restoreTerminalTabsOnAppStart?: boolean
  ftpDefaultEditor?: string | null
}

export const getApp = () => shown(invoke<AppRecord>('get_app', {}))
export const updApp = (app: AppRecord) => shown(invoke<void>('upd_app', { app }))
export const getTerminal = () => shown(invoke<TerminalRecord>('get_terminal', {}))
export const updTerminal = (terminal: TerminalRecord) => shown(invoke<void>('upd_terminal', { terminal }))

export const getLogPath = () => invoke<string>('get_log_path', {})
export const openDir = (path: string) => invoke<void>('utils_open_dir', { path })
export const systemFontList = () => invoke<string[]>('system_font_list', {})
export const systemGetPlatform = () => invoke<string>('system_get_platform', {})
