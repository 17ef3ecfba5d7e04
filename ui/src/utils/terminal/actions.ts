/** What a hotkey action needs of a terminal. */
export interface ActionTarget {
  input(data: string): void
  getSelection(): string
  copySelection(): Promise<boolean>
  clearSelection(): void
  paste(): Promise<void>
  selectAll(): void
  clear(): void
  zoomIn(): void
  zoomOut(): void
  resetZoom(): void
  scrollToTop(): void
  scrollPages(n: number): void
  scrollToBottom(): void
  isAlternateScreenActive(): boolean
  line: { reset(): void }
}

export interface ActionDeps {
  platform: string
  duplicate: () => void
  openSearch: () => void
  openHistory: () => void
  info?: (text: string) => void
}

const info = (deps: ActionDeps, text: string) => (deps.info ?? ((t: string) => window.$message?.info(t)))(text)

/** The terminal's share of the hotkey actions; returns false for an action it does not own. */
export async function terminalAction(action: string, t: ActionTarget, deps: ActionDeps): Promise<boolean> {
  const windows = deps.platform === 'windows'
  switch (action) {
    case 'ctrl-c':
      if (t.getSelection()) {
        await t.copySelection()
        t.clearSelection()
        info(deps, '智能复制')
      } else {
        t.input('\x03')
        t.line.reset()
      }
      return true
    case 'copy':
      await t.copySelection()
      t.clearSelection()
      info(deps, '复制')
      return true
    case 'paste':
      await t.paste()
      return true
    case 'home':
      t.input('\x1bOH')
      return true
    case 'end':
      t.input('\x1bOF')
      return true
    case 'select-all':
      t.selectAll()
      return true
    case 'clear':
      t.clear()
      return true
    case 'zoom-in':
      t.zoomIn()
      return true
    case 'zoom-out':
      t.zoomOut()
      return true
    case 'reset-zoom':
      t.resetZoom()
      return true
    case 'previous-word':
      t.input(windows ? '\x1b[1;5D' : '\x1bb')
      return true
    case 'next-word':
      t.input(windows ? '\x1b[1;5C' : '\x1bf')
      return true
    case 'delete-line':
      t.input('\x1bw')
      return true
    case 'delete-previous-word':
      t.input('\x1b\x7f')
      return true
    case 'delete-next-word':
      t.input(windows ? '\x1bd\x1b[3;5~' : '\x1bd')
      return true
    case 'scroll-to-top':
      t.scrollToTop()
      return true
    case 'scroll-up':
      t.scrollPages(-1)
      return true
    case 'scroll-down':
      t.scrollPages(1)
      return true
    case 'scroll-to-bottom':
      t.scrollToBottom()
      return true
    case 'duplicate-tab':
      deps.duplicate()
      return true
    case 'search':
      deps.openSearch()
      return true
    case 'history-cmd':
      if (!t.isAlternateScreenActive()) deps.openHistory()
      return true
    default:
      return false
  }
}
