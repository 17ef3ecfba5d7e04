import { Terminal, type ITerminalOptions } from '@xterm/xterm'
import '@xterm/xterm/css/xterm.css'
import { FitAddon } from '@xterm/addon-fit'
import { SerializeAddon } from '@xterm/addon-serialize'
import { WebLinksAddon } from '@xterm/addon-web-links'
import { Unicode11Addon } from '@xterm/addon-unicode11'
import { SearchAddon, type ISearchOptions } from '@xterm/addon-search'
import { WebglAddon } from '@xterm/addon-webgl'
import { CanvasAddon } from '@xterm/addon-canvas'
import { TrzszFilter } from 'trzsz'
import { h } from 'vue'
import { currentWindow, osInfo, readClipboardText, shellSoftwareGl, writeClipboardText } from '@/shell'
import { terminalClose, terminalResize, terminalWrite } from '@/service/terminal'
import { CommandLineState, toBytes } from './command-line'
import { SshState } from './connection-state'
import { EscapeCarry } from './escape-carry'
import { highlightOutput } from './highlight'
import { defaultHotkeyService, type HotkeysService } from './hotkeys-service'
import { openWebAddress } from './links'
import { oscHandle } from './osc'
import { OutputFollower } from './output-follower'
import { OutputPacer } from './output-pacer'
import { writePlainLines } from './line-write'
import { copyLinesWithoutTables } from './line-copy'
import { announceScrollsPerParse } from './parse-scrolls'
import { plainLinesToKeep } from './plain-skip'
import { preparePaste } from './paste'
import { addTerm, removeTerm, type ShellRxPayload } from './registry'
import { DEFAULT_TERMINAL_SETTINGS, getTerminalSettings, type TerminalSettings } from './settings'
import { SpringScheme, VibrantDarkTheme } from './themes'

export interface SearchState {
  resultIndex?: number
  resultCount: number
}

/** The in-terminal file transfer layer: passes everything through unless a transfer runs. */
export interface TransferFilter {
  processServerOutput(output: string): void
  processTerminalInput(input: string): void
  processBinaryInput(input: string): void
  setTerminalColumns(columns: number): void
}

type TransferOptions = ConstructorParameters<typeof TrzszFilter>[0]

export type KeyHook = (event: KeyboardEvent) => boolean | undefined

const SEARCH_DECORATIONS = {
  matchOverviewRuler: '#888888',
  activeMatchColorOverviewRuler: '#ffff00',
  matchBackground: '#888888',
  activeMatchBackground: '#ffff00',
}

const ARROWS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'])
/** A held escape-sequence tail is written as it is when no further output follows this soon. */
const HELD_TAIL_FLUSH_MS = 100

let ligatureFailureLogged = false
let pasteQuestionOpen = false
/** A font face that never finishes loading holds the family back no longer than this. */
const FONT_LOAD_LIMIT_MS = 3000

/** Settles once the faces the family list needs at this size are loaded or have failed. */
function fontsLoaded(family: string, size: number): Promise<void> {
  const fonts = typeof document === 'undefined' ? undefined : document.fonts
  if (!fonts) return Promise.resolve()
  const font = `${size}px ${family}`
  try {
    if (fonts.check(font)) return Promise.resolve()
  } catch {
    // a family list the font shorthand cannot hold: the emulator gets it as it is
    return Promise.resolve()
  }
  const limit = new Promise<void>((resolve) => setTimeout(resolve, FONT_LOAD_LIMIT_MS))
  return Promise.race([fonts.load(font).then(() => undefined, () => undefined), limit])
}

function modifierCount(e: KeyboardEvent): number {
  return [e.ctrlKey, e.altKey, e.shiftKey, e.metaKey].filter(Boolean).length
}

function windowsPty(): ITerminalOptions['windowsPty'] | undefined {
  const { platform, version } = osInfo()
  if (platform !== 'windows') return undefined
  const parts = version.split('.')
  const major = Number(parts[0])
  const build = Number(parts[2])
  return { backend: 'conpty', ...(major >= 10 && Number.isFinite(build) ? { buildNumber: build } : {}) }
}

export class XTermFrontend {
  readonly xterm: Terminal
  readonly fitAddon = new FitAddon()
  readonly serializeAddon = new SerializeAddon()
  private searchAddon: SearchAddon | null = null
  private renderer: { dispose(): void } | null = null
  private ligaturesLoaded = false
  private wantedFontFamily = ''
  private readonly trzsz: TransferFilter
  private readonly carry = new EscapeCarry()
  private carryTimer: ReturnType<typeof setTimeout> | null = null
  private fitTimer: ReturnType<typeof setTimeout> | null = null
  private searchTimer: ReturnType<typeof setTimeout> | null = null
  private queue: (string | Uint8Array)[] = []
  private draining = false
  /**
   * Input and size changes made while the back end's terminal is not open yet, in order (a size
   * change as null); sent once it is. Until then the back end has no channel to take them.
   */
  private typedAhead: (string | Uint8Array | null)[] | null = null
  private swallowKeyPress = false
  private destroyed = false
  private readonly hotkeys: HotkeysService
  private readonly onWindowResize = () => this.resizeHandler(false)

  readonly line = new CommandLineState()
  searchState: SearchState = { resultCount: 0 }
  copyOnSelect = false
  preventNextOnSelectionChangeEvent = false
  opened = false
  element: HTMLElement | null = null
  sshState: SshState = SshState.LODING
  stateHandle: (state: SshState, text?: string) => void = () => {}
  enableWebGL = true
  zoom = 0
  configuredFontSize = DEFAULT_TERMINAL_SETTINGS.fontSize
  configuredLinePadding = 0
  alternateScreenActive = false
  currentDir = ''
  historyFile = ''
  private onCurrentDirChangeCb: ((dir: string) => void) | null = null
  attachCustomKeyEventHandler: KeyHook | null = null
  /**
   * Runs after each chunk of shell output was handed to the emulator and parsed by it (the command
   * box's block finder), in arrival order.
   */
  onOutput: ((payload: ShellRxPayload) => void) | null = null
  /** The last `onOutput` call owed: each waits for its chunk to be parsed and for the one before. */
  private outputSeen: Promise<void> = Promise.resolve()
  /** Counts renders, for the automation harness. */
  renderCount = 0
  lastRenderAt = 0
  /** When output was last parsed into the buffer, for the automation harness. */
  lastWriteAt = 0
  /** Every write into the emulator goes through here, so output and notices keep their order. */
  private readonly output: OutputPacer
  private readonly follower: OutputFollower

  constructor(
    readonly channelId: string,
    private readonly onLineSubmitted: (chunk: string) => void = () => {},
    options: { hotkeys?: HotkeysService; transfer?: (o: TransferOptions) => TransferFilter } = {},
  ) {
    this.hotkeys = options.hotkeys ?? defaultHotkeyService()
    const pty = windowsPty()
    this.xterm = new Terminal({
      allowTransparency: true,
      allowProposedApi: true,
      // The terminal scrolls down once a write was accepted, not on every key.
      scrollOnUserInput: false,
      linkHandler: { activate: (e, text) => openWebAddress(e, text), allowNonHttpProtocols: false },
      ...(pty ? { windowsPty: pty } : {}),
    })
    announceScrollsPerParse(this.xterm)
    copyLinesWithoutTables(this.xterm)
    this.follower = new OutputFollower(this.xterm)
    this.output = new OutputPacer((data, parsed) => this.xterm.write(data, parsed), {
      onParsed: () => {
        this.lastWriteAt = performance.now()
        this.follower.check()
      },
      prepare: (text) => highlightOutput(text, this.alternateScreenActive),
      keepLines: () => plainLinesToKeep(this.xterm),
      screenLines: () => this.xterm.rows,
      writeLines: (text) => writePlainLines(this.xterm, text),
    })
    this.xterm.loadAddon(this.fitAddon)
    this.xterm.loadAddon(this.serializeAddon)
    this.xterm.loadAddon(new WebLinksAddon((e, uri) => openWebAddress(e, uri)))
    this.xterm.loadAddon(new Unicode11Addon())
    this.xterm.unicode.activeVersion = '11'
    const transfer = options.transfer ?? ((o: TransferOptions) => new TrzszFilter(o))
    this.trzsz = transfer({
      writeToTerminal: (out) => {
        if (typeof out === 'string') this.postProcessing(out)
        else if (out instanceof Uint8Array) this.output.push(out)
        else if (out instanceof ArrayBuffer) this.output.push(new Uint8Array(out))
      },
      sendToServer: (data) => this.input(data),
      terminalColumns: this.xterm.cols,
      isWindowsShell: osInfo().platform === 'windows',
    })
    this.xterm.onData((data) => this.trzsz.processTerminalInput(data))
    this.xterm.onBinary((data) => this.trzsz.processBinaryInput(data))
    this.xterm.onResize(({ cols }) => {
      this.trzsz.setTerminalColumns(cols)
      this.sendSize()
    })
    this.xterm.onSelectionChange(() => this.onSelectionChange())
    this.xterm.buffer.onBufferChange((b) => (this.alternateScreenActive = b.type === 'alternate'))
    this.xterm.onRender(() => {
      this.renderCount++
      this.lastRenderAt = performance.now()
      this.follower.check()
    })
    this.xterm.attachCustomKeyEventHandler((e) => this.handleKey(e))
  }

  // ---- input ----

  /** Pushes text or bytes into the input stream as if typed; chunks are handled strictly in order. */
  input(data: string | Uint8Array): void {
    if (this.destroyed) return
    if (this.typedAhead) {
      this.typedAhead.push(data)
      return
    }
    this.queue.push(data)
    if (this.draining) return
    this.draining = true
    try {
      while (this.queue.length) this.sendChunk(this.queue.shift()!)
    } finally {
      this.draining = false
    }
  }

  /** From now on input and size changes wait until `openResolved` or `openFailed`. */
  holdInput(): void {
    if (!this.typedAhead) this.typedAhead = []
  }

  /** The back end's terminal is open: what was held goes out in the order it was made. */
  openResolved(): void {
    const held = this.typedAhead
    this.typedAhead = null
    if (!held || this.destroyed) return
    const lastSize = held.lastIndexOf(null)
    held.forEach((item, i) => {
      if (item !== null) this.input(item)
      else if (i === lastSize) this.sendSize()
    })
  }

  /** The open failed: what was held had nowhere to go and is dropped. */
  openFailed(): void {
    this.typedAhead = null
  }

  private sendChunk(chunk: string | Uint8Array): void {
    const cursorX = this.xterm.buffer.normal.cursorX
    this.line.onChunk(chunk, this.alternateScreenActive, cursorX, (c) => {
      try {
        this.onLineSubmitted(c)
      } catch (e) {
        console.error('the line handler failed:', e)
      }
    })
    // Issued in order and not awaited: the dispatcher keeps one channel's writes in arrival order.
    terminalWrite(this.channelId, toBytes(chunk))
      .then(() => {
        if (this.destroyed) return
        this.follower.follow()
        this.xterm.scrollToBottom()
      })
      .catch(() => {})
  }

  private handleKey(e: KeyboardEvent): boolean {
    if (e.type === 'keydown') this.swallowKeyPress = false
    if (e.type === 'keypress' && this.swallowKeyPress) return false
    const swallow = () => {
      if (e.type === 'keydown') this.swallowKeyPress = true
      return false
    }
    if ((e.metaKey && e.key.toLowerCase() === 'v') || (e.shiftKey && e.key === 'Insert')) {
      e.preventDefault()
      return swallow()
    }
    if (e.metaKey && ARROWS.has(e.key)) return swallow()
    if (this.alternateScreenActive && ARROWS.has(e.key) && modifierCount(e) === 1) return true
    if (e.type === 'keydown' && e.ctrlKey && (e.key === '/' || e.code === 'Slash')) {
      e.preventDefault()
      this.input('\x1f')
      return swallow()
    }
    if (e.type === 'keydown' && e.ctrlKey && e.key === '@') {
      e.preventDefault()
      this.input('\x00')
      return swallow()
    }
    if (e.type === 'keydown' || e.type === 'keyup') {
      this.hotkeys.pushKeyEvent(e.type, e)
      if (this.hotkeys.matchActiveHotkey()) {
        e.stopPropagation()
        e.preventDefault()
        return swallow()
      }
    }
    const hook = this.attachCustomKeyEventHandler
    if (hook) {
      const answer = hook(e)
      if (answer === false) return swallow()
    }
    return true
  }

  // ---- output ----

  onReceive(payload: ShellRxPayload): Promise<void> | undefined {
    if (this.destroyed) return
    if (payload.fd === 1) {
      this.sshState = SshState.FAIL
      this.stateHandle(SshState.FAIL, payload.data)
      return
    }
    if (this.sshState !== SshState.ONLINE) {
      this.sshState = SshState.ONLINE
      this.stateHandle(SshState.ONLINE)
    }
    const report = oscHandle(payload.data)
    if (report.currentDir !== undefined) this.setCurrentDir(report.currentDir)
    if (report.historyFile !== undefined) this.historyFile = report.historyFile
    this.trzsz.processServerOutput(payload.data)
    const parsed = this.output.whenParsed()
    // The block finder reads the rows of the next render after a prompt's announcement. Told before
    // the emulator parsed the chunk, it would take a render of the rows still without it (a cursor
    // blink on the line just typed) for the one that shows the new prompt.
    this.outputSeen = (parsed ? this.outputSeen.then(() => parsed) : this.outputSeen).then(() => {
      if (this.destroyed) return
      try {
        this.onOutput?.(payload)
      } catch (e) {
        console.error('the output callback failed:', e)
      }
    })
    return parsed
  }

  /** Writes shell output, highlighted; an escape sequence cut at the chunk's end waits for the rest. */
  postProcessing(text: string): void {
    if (this.destroyed) return
    const body = this.carry.take(text)
    if (this.carryTimer) {
      clearTimeout(this.carryTimer)
      this.carryTimer = null
    }
    if (body) this.writeOutput(body)
    if (this.carry.pending()) {
      this.carryTimer = setTimeout(() => {
        this.carryTimer = null
        const held = this.carry.flush()
        if (held && !this.destroyed) this.writeOutput(held)
      }, HELD_TAIL_FLUSH_MS)
    }
  }

  private writeOutput(text: string): void {
    this.output.pushOutput(text)
  }

  /** Writes the view's own notices (failure and reconnect lines) unhighlighted, after earlier output. */
  writeNotice(text: string): void {
    if (!this.destroyed) this.output.push(text)
  }

  onCurrentDirChange(cb: (dir: string) => void): void {
    this.onCurrentDirChangeCb = cb
  }

  setCurrentDir(dir: string): void {
    if (dir === this.currentDir) return
    this.currentDir = dir
    try {
      this.onCurrentDirChangeCb?.(dir)
    } catch (e) {
      console.error('the directory callback failed:', e)
    }
  }

  // ---- settings, renderer, size ----

  configure(settings: TerminalSettings, dark: boolean): void {
    const o = this.xterm.options
    // A generic family last, so the cell grid stays monospaced when neither named font is installed.
    const family = [settings.fontFamily, settings.fallbackFont, 'monospace'].filter(Boolean).join(', ')
    // The emulator measures its cell when the family is set and the grid is fitted from that
    // measure: set it only once the faces are loaded, or the first terminal gets the grid of a
    // fallback font and its last rows lie below the element's edge.
    this.wantedFontFamily = family
    void fontsLoaded(family, settings.fontSize).then(() => {
      if (this.destroyed || this.wantedFontFamily !== family || o.fontFamily === family) return
      o.fontFamily = family
      this.resizeHandler(false)
    })
    o.cursorStyle = (['block', 'underline', 'bar'].includes(settings.cursor) ? settings.cursor : 'block') as 'block'
    o.cursorBlink = settings.cursorBlink
    o.macOptionIsMeta = settings.useAltAsMetaKey
    o.scrollback = settings.scrollbackLines
    if (settings.wordSeparator != null) o.wordSeparator = settings.wordSeparator
    o.drawBoldTextInBrightColors = settings.drawBoldTextInBrightColors
    o.fontWeight = settings.fontWeight as ITerminalOptions['fontWeight']
    o.fontWeightBold = settings.boldFontWeight as ITerminalOptions['fontWeightBold']
    o.minimumContrastRatio = settings.minimumContrastRatio
    this.copyOnSelect = settings.copyOnSelect
    this.configuredFontSize = settings.fontSize
    this.configuredLinePadding = settings.linePadding
    this.applyFontSize()
    if (this.opened && settings.ligatures && !this.ligaturesLoaded) void this.loadLigatures()
    this.configureColors(dark)
    this.resizeHandler(false)
  }

  private async loadLigatures(): Promise<void> {
    this.ligaturesLoaded = true
    try {
      const { LigaturesAddon } = await import('@xterm/addon-ligatures')
      if (!this.destroyed) this.xterm.loadAddon(new LigaturesAddon())
    } catch (e) {
      if (!ligatureFailureLogged) {
        ligatureFailureLogged = true
        console.warn('font ligatures are unavailable; they stay off:', e)
      }
    }
  }

  private applyFontSize(): void {
    const size = this.configuredFontSize * Math.pow(1.1, this.zoom)
    this.xterm.options.fontSize = size
    this.xterm.options.lineHeight = Math.max(1, (this.configuredFontSize + 2 * this.configuredLinePadding) / this.configuredFontSize)
  }

  configureColors(dark: boolean): void {
    this.xterm.options.theme = dark ? VibrantDarkTheme : SpringScheme
  }

  async attach(element: HTMLElement, dark: boolean): Promise<void> {
    this.element = element
    this.xterm.open(element)
    this.opened = true
    this.loadRenderer()
    this.configureColors(dark)
    this.follower.watch(element)
    element.addEventListener('mousedown', (e) => {
      e.preventDefault()
      e.stopPropagation()
    })
    // A middle click must not insert the primary selection (the setting has no effect here).
    element.addEventListener('auxclick', (e) => e.button === 1 && e.preventDefault())
    element.addEventListener('mouseup', (e) => e.button === 1 && e.preventDefault())
    element.addEventListener('contextmenu', (e) => {
      e.preventDefault()
      void this.paste()
    })
    await new Promise<void>((resolve) => {
      this.searchTimer = setTimeout(() => {
        this.searchTimer = null
        if (!this.destroyed) {
          const search = new SearchAddon()
          this.xterm.loadAddon(search)
          search.onDidChangeResults((r) => (this.searchState = { resultIndex: r.resultIndex, resultCount: r.resultCount }))
          this.searchAddon = search
        }
        resolve()
      }, 100)
    })
    window.addEventListener('resize', this.onWindowResize)
    this.resizeHandler(false)
  }

  /**
   * WebGL when asked for and drawn by a GPU; the canvas renderer when WebGL cannot start, loses its
   * context or would be rasterised in software: there every WebGL frame holds the page's main
   * thread while the rasteriser's threads draw it, and a flood of output is parsed only between
   * those frames (a few hundred KB/s against tens of MB/s on a 2D canvas).
   */
  private loadRenderer(): void {
    if (this.enableWebGL && !shellSoftwareGl()) {
      try {
        const webgl = new WebglAddon()
        webgl.onContextLoss(() => {
          webgl.dispose()
          if (this.renderer === webgl) this.loadCanvas()
        })
        this.xterm.loadAddon(webgl)
        this.renderer = webgl
        return
      } catch (e) {
        console.warn('WebGL renderer unavailable, using the canvas renderer:', e)
      }
    }
    this.loadCanvas()
  }

  private loadCanvas(): void {
    if (this.destroyed) return
    try {
      const canvas = new CanvasAddon()
      this.xterm.loadAddon(canvas)
      this.renderer = canvas
    } catch (e) {
      // the DOM renderer built into the emulator still draws
      this.renderer = null
      console.warn('canvas renderer unavailable:', e)
    }
  }

  /** Characters of output and notices the emulator has parsed so far. */
  parsedLength(): number {
    return this.output.parsedLength
  }

  /** Characters of plain output skipped in a flood so far. */
  skippedLength(): number {
    return this.output.skippedLength
  }

  rendererName(): string {
    if (this.renderer instanceof WebglAddon) return 'webgl'
    if (this.renderer instanceof CanvasAddon) return 'canvas'
    return 'dom'
  }

  /** With `immediate` the fit runs now; otherwise 200 ms later, replacing a pending one. */
  resizeHandler(immediate: boolean): void {
    if (!immediate && this.fitTimer) {
      clearTimeout(this.fitTimer)
      this.fitTimer = null
    }
    const run = () => {
      void currentWindow()
        .isMinimized()
        .catch(() => false)
        .then((minimised) => {
          const el = this.element
          if (minimised || !el || this.destroyed) return
          if (getComputedStyle(el).height === 'auto') return
          try {
            this.fitAddon.fit()
            this.xterm.refresh(0, this.xterm.rows - 1)
          } catch (e) {
            console.warn('fitting the terminal failed:', e)
          }
        })
    }
    if (immediate) run()
    else
      this.fitTimer = setTimeout(() => {
        this.fitTimer = null
        run()
      }, 200)
  }

  fit(): void {
    this.resizeHandler(true)
  }

  /** Tells the back end the grid the emulator has now, with the element's pixel size. */
  sendSize(): void {
    if (this.typedAhead) {
      this.typedAhead.push(null)
      return
    }
    const el = this.element
    const ttySize = { cols: this.xterm.cols, rows: this.xterm.rows, width: el?.clientWidth ?? 0, height: el?.clientHeight ?? 0 }
    terminalResize(this.channelId, ttySize).catch((e) => console.warn('terminal_resize failed:', e))
  }

  // ---- clipboard ----

  async paste(): Promise<void> {
    let text: string
    try {
      text = await readClipboardText()
    } catch (e) {
      console.warn('reading the clipboard failed:', e)
      return
    }
    let settings: TerminalSettings
    try {
      settings = await getTerminalSettings()
    } catch {
      settings = DEFAULT_TERMINAL_SETTINGS
    }
    if (this.line.cmdStartIndex === null || this.line.isEnterForTheFirstTime) {
      this.line.cmdStartIndex = this.xterm.buffer.normal.cursorX
      this.line.isEnterForTheFirstTime = false
    }
    const decision = preparePaste(text, settings, {
      platform: osInfo().platform,
      bracketedPasteMode: this.xterm.modes.bracketedPasteMode,
      alternateScreen: this.alternateScreenActive,
    })
    if (decision.kind === 'input') {
      this.input(decision.payload)
      return
    }
    if (await confirmMultiLinePaste(decision.preview)) this.input(decision.payload)
    this.focus()
  }

  getSelection(): string {
    return this.xterm.getSelection()
  }

  async copySelection(): Promise<boolean> {
    const selection = this.xterm.getSelection()
    if (!selection.trim()) return false
    try {
      await writeClipboardText(selection)
      return true
    } catch {
      window.$message?.error('复制失败')
      return false
    }
  }

  private onSelectionChange(): void {
    if (!this.copyOnSelect || !this.xterm.hasSelection()) return
    if (this.preventNextOnSelectionChangeEvent) {
      this.preventNextOnSelectionChangeEvent = false
      return
    }
    window.$message?.info('copy')
    void this.copySelection()
  }

  selectAll(): void {
    this.xterm.selectAll()
  }
  clearSelection(): void {
    this.xterm.clearSelection()
  }
  clear(): void {
    this.xterm.clear()
  }
  focus(): void {
    setTimeout(() => !this.destroyed && this.xterm.focus(), 0)
  }
  blur(): void {
    setTimeout(() => !this.destroyed && this.xterm.blur(), 0)
  }

  // ---- zoom and scrolling ----

  zoomIn(): void {
    this.setZoom(this.zoom + 1)
  }
  zoomOut(): void {
    this.setZoom(this.zoom - 1)
  }
  resetZoom(): void {
    this.setZoom(0)
  }
  setZoom(step: number): void {
    this.zoom = step
    this.applyFontSize()
    this.resizeHandler(false)
  }
  setFontSize(size: number): void {
    this.configuredFontSize = size
    this.applyFontSize()
    this.resizeHandler(false)
  }
  scrollToTop(): void {
    this.follower.gesture()
    this.xterm.scrollToTop()
  }
  scrollPages(n: number): void {
    this.follower.gesture()
    this.xterm.scrollPages(n)
  }
  scrollToBottom(): void {
    this.follower.gesture()
    this.xterm.scrollToBottom()
  }

  // ---- search ----

  private find(forward: boolean, text: string, options: ISearchOptions = {}): SearchState {
    if (!this.searchAddon) return { resultCount: 0 }
    // a match found above moves the view there, by the user's wish
    this.follower.gesture()
    if (this.copyOnSelect) this.preventNextOnSelectionChangeEvent = true
    const opts = { ...options, decorations: SEARCH_DECORATIONS }
    const found = forward ? this.searchAddon.findNext(text, opts) : this.searchAddon.findPrevious(text, opts)
    return found ? { ...this.searchState } : { resultCount: 0 }
  }
  findNext(text: string, options?: ISearchOptions): SearchState {
    return this.find(true, text, options)
  }
  findPrevious(text: string, options?: ISearchOptions): SearchState {
    return this.find(false, text, options)
  }
  cancelSearch(): void {
    this.searchAddon?.clearDecorations()
    this.focus()
  }

  // ---- cursor and lines ----

  isAlternateScreenActive(): boolean {
    return this.alternateScreenActive
  }
  getCurrentCursorIndex(): number {
    return this.xterm.buffer.normal.cursorX
  }
  getCurrentCursorRow(): number {
    return this.xterm.buffer.active.cursorY
  }
  getCurrentMenuCursorRow(): number {
    return this.xterm.buffer.active.viewportY + this.xterm.buffer.active.cursorY
  }
  clearLine(): void {
    this.input('\x1b[2K')
  }
  getTerminalElement(): HTMLElement | null {
    return this.element
  }

  /** The active buffer's last `count` lines up to the last one holding text (automation harness). */
  lastLines(count: number): string[] {
    const buf = this.xterm.buffer.active
    let end = buf.length - 1
    const floor = Math.max(0, end - this.xterm.rows)
    while (end > floor && !(buf.getLine(end)?.translateToString(true) ?? '')) end--
    const out: string[] = []
    for (let i = Math.max(0, end - count + 1); i <= end; i++) out.push(buf.getLine(i)?.translateToString(true) ?? '')
    return out
  }

  /** The foreground colour of one cell of the active buffer (automation harness). */
  cellColor(row: number, col: number): { mode: string; color: number } | null {
    const cell = this.xterm.buffer.active.getLine(row)?.getCell(col)
    if (!cell) return null
    const mode = cell.isFgRGB() ? 'rgb' : cell.isFgPalette() ? 'palette' : 'default'
    return { mode, color: cell.getFgColor() }
  }

  register(): void {
    addTerm(this.channelId, this)
  }

  destroy(): void {
    if (this.destroyed) return
    this.destroyed = true
    this.output.stop()
    terminalClose(this.channelId).catch(() => {})
    window.removeEventListener('resize', this.onWindowResize)
    for (const t of [this.fitTimer, this.carryTimer, this.searchTimer]) if (t) clearTimeout(t)
    try {
      this.renderer?.dispose()
    } catch {
      /* the emulator is going anyway */
    }
    this.renderer = null
    try {
      this.xterm.dispose()
    } catch (e) {
      console.warn('disposing the terminal failed:', e)
    }
    removeTerm(this.channelId, this)
  }

  isDestroyed(): boolean {
    return this.destroyed
  }
}

/**
 * "粘贴多行?" with the text; Enter without Ctrl, Shift or Alt confirms, taken before any other
 * handler so it never reaches the terminal.
 */
export function confirmMultiLinePaste(preview: string): Promise<boolean> {
  return new Promise((resolve) => {
    const dialog = window.$dialog
    // a paste while the question is up is dropped, not asked about in a second one behind it
    if (!dialog || pasteQuestionOpen) {
      resolve(false)
      return
    }
    pasteQuestionOpen = true
    let settled = false
    const finish = (ok: boolean) => {
      if (settled) return
      settled = true
      pasteQuestionOpen = false
      document.removeEventListener('keydown', onKey, true)
      resolve(ok)
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' || e.ctrlKey || e.shiftKey || e.altKey) return
      e.preventDefault()
      e.stopImmediatePropagation()
      finish(true)
      d.destroy()
    }
    document.addEventListener('keydown', onKey, true)
    const d = dialog.warning({
      title: '粘贴多行?',
      content: () => h('pre', { style: 'white-space: pre-wrap; word-break: break-all; max-height: 50vh; overflow: auto' }, preview),
      positiveText: '粘贴',
      onPositiveClick: () => finish(true),
      onClose: () => finish(false),
      onMaskClick: () => finish(false),
      onEsc: () => finish(false),
      onAfterLeave: () => finish(false),
    })
  })
}
