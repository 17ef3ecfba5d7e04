import { systemGetPlatform } from '@/service/system'
import { linkSplitScreenToTabs } from '@/store/modules/split-screen'
import { setPlatformKeyNames } from './hotkey-names'
import { defaultHotkeyService } from './hotkeys-service'
import { loadHighlight } from './highlight'
import { allTerms, installShellRxListener } from './registry'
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
    options: (channelId: string) => {
      const t = term(channelId)
      return t ? JSON.parse(JSON.stringify({ ...t.xterm.options, theme: undefined, renderer: t.rendererName() })) : null
    },
  })
  Object.defineProperty(window, '__norvikTerminals', { value: harness, configurable: false, writable: false })
}
