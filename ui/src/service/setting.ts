import { invoke } from '@/shell'

export interface AppRecord {
  language: string
  enableAutoUpdate: boolean
  enableAnalysis: boolean
}

/** The terminal settings record as stored; readers keep every field the back end gives, shown or not. */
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

export interface CommandPromptSettings {
  historicalCommandPrompt: boolean
  dirPrompt: boolean
  shortcutCmdPrompt: boolean
  cmdPrompt: boolean
  smartBox: boolean
}

/** One highlight rule as stored; the readers check each field again. */
export interface HighlightRecord {
  regular: string
  fontColor: string | null
  backgroundColor: string | null
  order: number
  remark: string | null
  status: boolean
}

/** Action identifier → its chord texts, in the order the back end keeps them. */
export type HotkeyRecord = Record<string, string[]>

export function getApp(): Promise<AppRecord> {
  return invoke<AppRecord>('get_app', {})
}
export function updApp(app: AppRecord): Promise<void> {
  return invoke<void>('upd_app', { app })
}

export function getTerminal(): Promise<TerminalRecord> {
  return invoke<TerminalRecord>('get_terminal', {})
}
export function updTerminal(terminal: TerminalRecord): Promise<void> {
  return invoke<void>('upd_terminal', { terminal })
}

export function getCommandPrompt(): Promise<CommandPromptSettings> {
  return invoke<CommandPromptSettings>('get_command_prompt', {})
}

/** The page's switches travel under the key `highlight`. */
export function updCommandPrompt(highlight: CommandPromptSettings): Promise<void> {
  return invoke<void>('upd_command_prompt', { highlight })
}

export function getLogPath(): Promise<string> {
  return invoke<string>('get_log_path', {})
}

export function getHighlight(): Promise<HighlightRecord[]> {
  return invoke<HighlightRecord[]>('get_highlight', {})
}
export function updHighlight(highlight: HighlightRecord[]): Promise<void> {
  return invoke<void>('upd_highlight', { highlight })
}
export function resetHighlight(): Promise<void> {
  return invoke<void>('reset_highlight', {})
}

/** The whole map, or with `queryId` the chords of that one action. */
export function getHotkeys(queryId?: string | null): Promise<HotkeyRecord> {
  return invoke<HotkeyRecord>('get_hotkeys', { queryId })
}
/** True when no action holds the chord yet. */
export function checkHotkey(hotkey: string): Promise<boolean> {
  return invoke<boolean>('check_hotkey', { hotkey })
}
export function updHotkey(id: string, hotkeys: string[]): Promise<void> {
  return invoke<void>('upd_hotkey', { id, hotkeys })
}
