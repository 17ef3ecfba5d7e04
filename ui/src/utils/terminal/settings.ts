import { getCommandPrompt as readCommandPrompt, getTerminal, type CommandPromptSettings } from '@/service/setting'
import { shown } from '@/utils/shown'

export type { CommandPromptSettings } from '@/service/setting'

/** The back end's terminal settings record. */
export interface TerminalSettings {
  frontend: string
  fontFamily: string
  fontSize: number
  fontWeight: number
  boldFontWeight: number
  fallbackFont: string | null
  linePadding: number
  bracketedPaste: boolean
  ligatures: boolean
  cursor: string
  cursorBlink: boolean
  showTabProfileIcon: boolean
  pasteOnMiddleClick: boolean
  copyOnSelect: boolean
  warnOnMultiLinePaste: boolean
  scrollOnInput: boolean
  wordSeparator: string | null
  trimWhitespaceAndNewlinesOnPaste: boolean
  drawBoldTextInBrightColors: boolean
  scrollbackLines: number
  minimumContrastRatio: number
  sixelGraphicsSupport: boolean
  useAltAsMetaKey: boolean
  copyWithFormatting: boolean
  bell: string
  restoreTerminalTabsOnAppStart: boolean
  ftpDefaultEditor: string | null
}

/** The built-in defaults, used until (or when) the stored record cannot be read. */
export const DEFAULT_TERMINAL_SETTINGS: TerminalSettings = {
  frontend: 'xterm-webgl',
  fontFamily: 'JetBrainsMono',
  fontSize: 14,
  fontWeight: 400,
  boldFontWeight: 700,
  fallbackFont: 'JetBrainsMono',
  linePadding: 0,
  bracketedPaste: true,
  ligatures: false,
  cursor: 'block',
  cursorBlink: true,
  showTabProfileIcon: false,
  pasteOnMiddleClick: true,
  copyOnSelect: false,
  warnOnMultiLinePaste: false,
  scrollOnInput: false,
  wordSeparator: ' ()[]{}\'"',
  trimWhitespaceAndNewlinesOnPaste: false,
  drawBoldTextInBrightColors: false,
  scrollbackLines: 25000,
  minimumContrastRatio: 10,
  sixelGraphicsSupport: false,
  useAltAsMetaKey: false,
  copyWithFormatting: false,
  bell: 'off',
  restoreTerminalTabsOnAppStart: true,
  ftpDefaultEditor: 'local',
}

/** Shows the error text of a failed read, and passes the failure on. */
export async function getTerminalSettings(): Promise<TerminalSettings> {
  const v = (await shown(getTerminal())) as Partial<TerminalSettings> | null
  return { ...DEFAULT_TERMINAL_SETTINGS, ...(v && typeof v === 'object' ? v : {}) }
}

export function getCommandPrompt(): Promise<CommandPromptSettings> {
  return shown(readCommandPrompt())
}
