import { systemGetPlatform } from '@/service/system'
import { queueDialogAnswer, type DialogAnswer } from '@/shell'
import { linkSplitScreenToTabs } from '@/store/modules/split-screen'
import { setPlatformKeyNames } from './hotkey-names'
import { defaultHotkeyService } from './hotkeys-service'
import { loadHighlight } from './highlight'
import { allTerms, installShellRxListener } from './registry'
import { FocusKind, viewFocusManager } from './view-focus-manager'
import type { XTermFrontend } from './xterm-frontend'

let installed = false
let platform = ''

export function terminalPlatform(): string {
  return platform
}

/**
 * Everything the terminals of one window share, started once when the UI loads: the hotkey service
 * on the document, the one "shell-rx" listener, the highlight rules (200 ms after start), the
 * split-screen link of the tab list and, only under automation, the read-only test harness.
 */
export function installTerminalRuntime(): void {
  if (installed) return
  installed = true
  systemGetPlatform()
    .then((p) => {
      platform = String(p ?? '')
      setPlatformKeyNames(platform)
    })
    .catch((e) => console.warn('system_get_platform failed:', e))
  defaultHotkeyService()
  installShellRxListener()
  linkSplitScreenToTabs()
  setTimeout(() => void loadHighlight(), 200)
  if (navigator.webdriver === true) installAutomationHarness()
}

/** Read-only access to the live terminals for WebDriver tests and benchmarks; never used by the product. */
function installAutomationHarness(): void {
  const term = (channelId: string) => allTerms().get(channelId.trim().toLowerCase()) as XTermFrontend | undefined
  const harness = Object.freeze({
    channelIds: () => [...allTerms().keys()],
    lastLines: (channelId: string, count = 1) => term(channelId)?.lastLines(count) ?? null,
    renderCount: (channelId: string) => term(channelId)?.renderCount ?? null,
    /** Characters the emulator has parsed so far: what a flood drew after a given moment. */
    parsedLength: (channelId: string) => term(channelId)?.parsedLength() ?? null,
    /** Characters of plain output skipped in a flood so far (see OutputPacer). */
    skippedLength: (channelId: string) => term(channelId)?.skippedLength() ?? null,
    /** Whether a render happened after the last output write. */
    renderedSinceWrite: (channelId: string) => {
      const t = term(channelId)
      return t ? t.lastRenderAt >= t.lastWriteAt : null
    },
    /** Whether the view shows the buffer's last line (it follows the output). */
    viewportAtBottom: (channelId: string) => {
      const b = term(channelId)?.xterm.buffer.active
      return b ? b.viewportY >= b.baseY : null
    },
    cellColor: (channelId: string, row: number, col: number) => term(channelId)?.cellColor(row, col) ?? null,
    /**
     * The channel whose view holds the terminal focus and whose emulator has the keyboard focus,
     * or null: keys and hotkeys pressed now reach that terminal.
     */
    focusedChannel: () => {
      for (const [channelId, record] of viewFocusManager.views) {
        if (record.focused_ !== FocusKind.TERMINAL) continue
        const area = document.getElementById('terminal' + channelId)
        return area && area.contains(document.activeElement) ? channelId.toLowerCase() : null
      }
      return null
    },
    /** Whether a chord pressed now is recognised as a chord of its own. */
    readyForChord: () => defaultHotkeyService().readyForChord(),
    options: (channelId: string) => {
      const t = term(channelId)
      return t ? JSON.parse(JSON.stringify({ ...t.xterm.options, theme: undefined, renderer: t.rendererName() })) : null
    },
    /** Answers the next file dialog with `answer` (a path, a list of paths, or null for a cancel). */
    answerNextDialog: (answer: DialogAnswer) => queueDialogAnswer(answer),
  })
  Object.defineProperty(window, '__norvikTerminals', { value: harness, configurable: false, writable: false })
}
