import { reactive } from 'vue'
import type { Terminal } from '@xterm/xterm'
import { historyCmdAdd, historyCmdList, type CompletionItem } from '@/service/history-cmd'
import { shortcutCmdComplete, shortcutCmdFindById } from '@/service/shortcut-cmd'
import type { CommandPromptSettings } from '@/service/setting'
import { shown } from '@/utils/shown'
import { aiAvailable, aiEntry, isAiQuestion } from './ai-entry'
import {
  aiCommandInput,
  CommandBlocks,
  CommandReader,
  completionInput,
  eraseTyped,
  menuPosition,
  offerable,
  shortcutInput,
  shortcutPlainText,
  type LineMarks,
  type ScreenBuffer,
} from './command-box'
import type { PlaceholderCommand } from './placeholder-modal.vue'

/** What the command box needs of the terminal front end. */
export interface CommandBoxTerminal {
  readonly xterm: Terminal
  readonly line: LineMarks
  currentDir: string
  input(data: string): void
  focus(): void
  isAlternateScreenActive(): boolean
  getTerminalElement(): HTMLElement | null
}

/** The emulator's normal buffer as the read-back sees it. */
export function screenOf(xterm: Terminal): ScreenBuffer {
  const buf = xterm.buffer.normal
  return {
    cols: xterm.cols,
    length: buf.length,
    cursorX: buf.cursorX,
    cursorRow: buf.baseY + buf.cursorY,
    text: (row, start, end) => buf.getLine(row)?.translateToString(true, start, end) ?? null,
    usedCells: (row) => {
      const line = buf.getLine(row)
      if (!line) return 0
      for (let i = line.length - 1; i >= 0; i--) {
        const c = line.getCell(i)
        if (c && c.getChars() !== '' && c.getChars() !== ' ') return i + c.getWidth()
      }
      return 0
    },
  }
}

export interface CommandBoxOptions {
  sessionId: () => string
  channelId: () => string
  prompt: CommandPromptSettings
  busy: (on: boolean) => void
}

/**
 * The suggestion list of one terminal view: reads the typed command on every render, asks the back
 * end, places the list at the cursor, and types the chosen suggestion.
 */
export function useCommandBox(opts: CommandBoxOptions) {
  const reader = new CommandReader()
  const blocks = new CommandBlocks()
  const menu = reactive({
    show: false,
    x: 0,
    y: 0,
    options: [] as CompletionItem[],
    highlighted: null as CompletionItem | null,
    historyMode: false,
  })
  const placeholder = reactive({ visible: false, command: { name: '', cmd: '' } as PlaceholderCommand, typed: '' })
  let term: CommandBoxTerminal | null = null
  let navigationKey = false
  let disposers: { dispose(): void }[] = []
  let hideTimer: ReturnType<typeof setTimeout> | null = null
  /** Queries under way: the busy mark stays until the last one has its reply, not the first. */
  let pending = 0

  function hide() {
    menu.show = false
    menu.highlighted = null
    menu.historyMode = false
    menu.options = []
  }

  function place(count: number) {
    const t = term
    const el = t?.getTerminalElement()
    if (!t || !el) return
    const area = t.xterm.textarea
    const rect = el.getBoundingClientRect()
    const pos = menuPosition({
      textareaLeft: area?.offsetLeft ?? 0,
      textareaTop: area?.offsetTop ?? 0,
      elementOffsetLeft: el.offsetLeft,
      elementOffsetTop: el.offsetTop,
      elementLeft: rect.left,
      elementTop: rect.top,
      elementHeight: rect.height,
      fontSize: t.xterm.options.fontSize ?? 14,
      items: count,
    })
    menu.x = pos.x
    menu.y = pos.y
  }

  function showList(all: CompletionItem[]) {
    const items = all.filter(offerable)
    if (items.length === 0) {
      hide()
      return
    }
    menu.options = items
    menu.highlighted = null
    place(items.length)
    menu.show = true
  }

  async function query(text: string) {
    if (text.trim() === '' && !menu.historyMode) {
      hide()
      return
    }
    if (navigationKey) {
      navigationKey = false
      return
    }
    const t = term
    if (!t) return
    const history = menu.historyMode
    if (pending++ === 0) opts.busy(true)
    try {
      const items = history
        ? await historyCmdList(opts.sessionId(), text === '' ? null : text)
        : await shortcutCmdComplete({
            cmd1: text,
            channelId: opts.channelId(),
            curDir: t.currentDir || null,
            sessionId: opts.sessionId(),
            commandPrompt: { ...opts.prompt },
          })
      // a reply for a line that has changed since is dropped
      if (term !== t || reader.text !== text) return
      if (items.length === 0) hide()
      else showList(items)
    } catch {
      if (term === t && reader.text === text) hide()
    } finally {
      if (--pending === 0) opts.busy(false)
    }
  }

  function onRender() {
    const t = term
    if (!t) return
    const screen = screenOf(t.xterm)
    blocks.onRender(screen)
    const outcome = reader.read(screen, t.line, t.isAlternateScreenActive())
    if (outcome.kind === 'query') void query(outcome.text)
    else if (outcome.kind === 'hide') hide()
  }

  /** The front end's line callback: Enter records the typed command. */
  function onLineSubmitted() {
    hide()
    const text = reader.text.trim()
    if (text) historyCmdAdd({ cmd: text, type: '1', sessionId: opts.sessionId() }).catch(() => {})
    reader.reset()
  }

  /** The hotkey "history-cmd": the session's history alone, filtered by what is typed. */
  async function openHistory() {
    const t = term
    if (!t || t.isAlternateScreenActive()) return
    const text = t.line.isEnterForTheFirstTime ? '' : reader.text
    let items: CompletionItem[]
    try {
      items = await historyCmdList(opts.sessionId(), text === '' ? null : text)
    } catch {
      items = []
    }
    if (term !== t) return
    if (items.length === 0) {
      hide()
      return
    }
    menu.historyMode = true
    showList(items)
    if (text === '') {
      const x = t.xterm.buffer.normal.cursorX
      t.line.cmdStartIndex = x
      t.line.cmdStartY = null
      t.line.cmdEndY = null
      reader.logicalX = x
      reader.previousText = ''
      t.line.isEnterForTheFirstTime = false
    }
  }

  /**
   * The view's key rules, run after the hotkeys; false keeps the key from the shell. A swallowed
   * key is also default-prevented, or Tab would move the focus out of the emulator.
   */
  function keyHook(e: KeyboardEvent): boolean | undefined {
    if (e.type !== 'keydown') return undefined
    const t = term
    if (!t) return undefined
    const swallow = () => {
      e.preventDefault()
      return false
    }
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') reader.arrowKey(e.key, t.xterm.buffer.normal.cursorX)
    // keys go out faster than the screen renders: Enter takes the line as the emulator holds it now
    if (e.key === 'Enter') reader.read(screenOf(t.xterm), t.line, t.isAlternateScreenActive())
    if (menu.show && ['ArrowUp', 'ArrowDown', 'Enter', 'Escape'].includes(e.key)) {
      if (e.key === 'Escape') {
        hide()
        return swallow()
      }
      if (e.key !== 'Enter' || menu.highlighted) return swallow()
    } else {
      // only the last key counts: a recalled history line shows no list, typing on does
      navigationKey = ['ArrowUp', 'ArrowDown', 'Enter', 'Escape'].includes(e.key)
    }
    if (e.key === 'Tab' && !e.ctrlKey && !e.altKey) {
      if (menu.show && menu.highlighted) return swallow()
      t.line.inTabSearch = true
      return undefined
    }
    if (e.key === 'Enter' && isAiQuestion(reader.text) && aiAvailable()) {
      const question = reader.text
      t.input(eraseTyped(question))
      reader.reset()
      hide()
      void aiEntry()
        ?.openSuggestion(question)
        .then((r) => {
          if (r.action !== 'cancel') t.input(aiCommandInput(r.text, r.action, t.xterm.modes.bracketedPasteMode))
          t.focus()
        })
      return swallow()
    }
    return undefined
  }

  async function choose(item: CompletionItem | null) {
    const t = term
    if (!t || !item || !offerable(item)) return
    const typed = reader.text
    if (item.type === 'SHORTCUT_CMD') {
      const found = await shown(shortcutCmdFindById(item.value), '失败').catch(() => null)
      if (!found || term !== t) return
      if ((found.args ?? []).length === 0) {
        t.input(shortcutInput(typed, shortcutPlainText(found.cmd)))
      } else {
        placeholder.command = found
        placeholder.typed = typed
        placeholder.visible = true
      }
    } else {
      const tail = completionInput(item, typed)
      if (tail) t.input(tail)
    }
    menu.historyMode = false
    t.focus()
    if (hideTimer) clearTimeout(hideTimer)
    hideTimer = setTimeout(() => {
      hideTimer = null
      menu.show = false
      menu.highlighted = null
    }, 100)
  }

  /** An interrupt drops the typed line: its list goes, and a reply still under way finds it changed. */
  function interrupt() {
    hide()
    reader.reset()
  }

  function confirmPlaceholder(text: string) {
    placeholder.visible = false
    term?.input(shortcutInput(placeholder.typed, text))
    term?.focus()
  }

  /** Each chunk of normal output, once the emulator has it: the command blocks follow the prompts. */
  function displayCommandBox(payload: { fd: number; data: string }) {
    if (payload.fd === 0) blocks.onChunk(payload.data)
  }

  function attach(t: CommandBoxTerminal) {
    detach()
    term = t
    reader.reset()
    blocks.clearCommandHistory()
    disposers = [t.xterm.onRender(onRender)]
  }

  function detach() {
    for (const d of disposers) d.dispose()
    disposers = []
    term = null
    if (hideTimer) clearTimeout(hideTimer)
    hideTimer = null
    hide()
  }

  return { menu, placeholder, reader, blocks, displayCommandBox, onRender, interrupt, keyHook, onLineSubmitted, openHistory, choose, confirmPlaceholder, hide, attach, detach }
}
