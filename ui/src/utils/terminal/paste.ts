export interface PasteSettings {
  bracketedPaste: boolean
  warnOnMultiLinePaste: boolean
  trimWhitespaceAndNewlinesOnPaste: boolean
}

export interface PasteContext {
  platform: string
  /** The application switched the emulator's bracketed-paste mode on. */
  bracketedPasteMode: boolean
  alternateScreen: boolean
}

export type PasteDecision =
  | { kind: 'input'; payload: string }
  /** Ask "粘贴多行?" first, showing `preview`; confirming inputs `payload`. */
  | { kind: 'confirm'; payload: string; preview: string }

const BRACKET_MARKERS = /\x1b\[20[01]~/g

/**
 * A marker inside the text would close the bracket early and let what follows run as typed
 * commands. Removing one can join the pieces around it into a new marker, so this repeats.
 */
export function withoutBracketMarkers(text: string): string {
  let out = text
  for (let before = ''; before !== out; ) {
    before = out
    out = out.replace(BRACKET_MARKERS, '')
  }
  return out
}

export function preparePaste(clipboard: string, settings: PasteSettings, ctx: PasteContext): PasteDecision {
  let text = ctx.platform === 'windows' ? clipboard.replace(/\r\n/g, '\r') : clipboard.replace(/\n/g, '\r')
  const trim = settings.trimWhitespaceAndNewlinesOnPaste
  if (trim) {
    const firstLf = text.indexOf('\n')
    if (firstLf >= 0 && firstLf === text.length - 1) text = text.slice(0, -1)
  }
  let payload = text
  if (settings.bracketedPaste && ctx.bracketedPasteMode) {
    text = withoutBracketMarkers(text)
    payload = '\x1b[200~' + text + '\x1b[201~'
  }
  if (ctx.alternateScreen) return { kind: 'input', payload }
  if (payload.includes('\r') && settings.warnOnMultiLinePaste) {
    return { kind: 'confirm', payload, preview: text.slice(0, 1000).trim() }
  }
  if (trim) {
    payload = payload.trimEnd()
    if (!payload.includes('\r')) payload = payload.trimStart()
  }
  return { kind: 'input', payload }
}

/**
 * Pastes reach a terminal only through its paste rules (the hotkey action and the right click).
 * The webview's own paste, which its key bindings start whenever a key event passes to the
 * emulator (Ctrl+V or Ctrl+Shift+V typed within the hotkey sequence pause after another key),
 * would hand the clipboard to the emulator directly, past the multi-line warning, the line-end
 * conversion and the trimming, and the hotkey firing on the key release would paste a second
 * time. It is stopped at the terminal's host element, before the emulator's own listeners.
 */
export function blockNativePaste(element: HTMLElement): void {
  element.addEventListener(
    'paste',
    (e) => {
      e.preventDefault()
      e.stopPropagation()
    },
    true,
  )
}
