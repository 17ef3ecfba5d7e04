import type { CompletionItem } from '@/service/history-cmd'
import { removeComments } from '@/utils/placeholder'

/**
 * The typed command is read back from the screen, since the shell echoes and edits it (history
 * recall, its own completion, line editing) and the keys alone cannot tell what is on the line.
 */

/** What the read-back needs of the emulator's normal buffer; columns are cells. */
export interface ScreenBuffer {
  cols: number
  /** Buffer rows in total. */
  length: number
  cursorX: number
  /** The cursor's absolute row (the scroll-back above the screen included). */
  cursorRow: number
  /** The cells [start, end) of a row, trailing blanks removed; null past the buffer. */
  text(row: number, start?: number, end?: number): string | null
  /** One past the last non-blank cell of a row (0 for an empty row). */
  usedCells(row: number): number
}

/** The part of the input stream's bookkeeping the read-back reads and moves. */
export interface LineMarks {
  isEnterForTheFirstTime: boolean
  inTabSearch: boolean
  cmdStartIndex: number | null
  cmdStartY: number | null
  cmdEndY: number | null
  /** The plain text typed since the command began (null when other keys went out too). */
  typed: string | null
}

export type ReadOutcome = { kind: 'query'; text: string } | { kind: 'hide' } | { kind: 'none' }

/** The view's own tracking of the command line between renders. */
export class CommandReader {
  text = ''
  previousText: string | null = null
  previousFullText: string | null = null
  logicalX: number | null = null
  previousX: number | null = null
  previousLogicalX: number | null = null
  cursorMoved = false

  /** After a submitted line: the next command starts from nothing. */
  reset(): void {
    this.text = ''
    this.previousText = null
    this.cursorMoved = false
  }

  /** ArrowLeft always moves the cursor off the line's end; ArrowRight only when it is off already. */
  arrowKey(key: 'ArrowLeft' | 'ArrowRight', cursorX: number): void {
    if (key === 'ArrowLeft' || cursorX !== this.logicalX) this.cursorMoved = true
  }

  /** One render of the terminal. */
  read(buf: ScreenBuffer, line: LineMarks, alternateScreen: boolean): ReadOutcome {
    if (alternateScreen) return { kind: 'none' }
    if (line.isEnterForTheFirstTime) {
      // the line was dropped (an interrupt the emulator sent itself, not through the hotkey): its
      // list goes, and a reply still under way finds the text changed
      if (this.text === '' && this.previousText === null) return { kind: 'none' }
      this.reset()
      return { kind: 'hide' }
    }
    const x = buf.cursorX
    const r = buf.cursorRow
    const last = buf.cols - 1
    if (line.cmdStartY === null) {
      const echoed = echoStart(buf, line.typed)
      // what was typed has not reached the screen yet: where the command starts is not known
      if (echoed === 'pending') return { kind: 'none' }
      if (echoed !== null) line.cmdStartIndex = echoed
      // a new command (after Enter, Ctrl-C or a full-screen program): the last one's text is gone
      this.reset()
      this.previousFullText = null
      this.logicalX = x
      line.cmdStartY = r
    }
    const start = line.cmdStartIndex ?? 0
    if (this.logicalX === null) this.logicalX = x
    if (line.cmdEndY === null) line.cmdEndY = r
    const full = this.fullText(buf, line, r, start)
    let outcome: ReadOutcome = { kind: 'none' }
    let hidden = false
    if (this.cursorMoved) {
      if (full === this.previousFullText) {
        if (x === this.logicalX && r === line.cmdEndY) this.cursorMoved = false
        else hidden = true
      } else {
        const prevX = this.previousX ?? x
        const prevLogical = this.previousLogicalX ?? this.logicalX
        let logical = this.logicalX + (x >= last && prevX === 0 ? -1 : x - prevX)
        if (logical < 0) logical = last
        else if (logical > last) logical = 0
        this.logicalX = logical
        if (logical === last && prevLogical === 0) line.cmdEndY = (line.cmdEndY ?? r) + 1
        else if (logical === 0 && prevLogical === last) line.cmdEndY = (line.cmdEndY ?? r) - 1
      }
    } else {
      this.logicalX = x
      line.cmdEndY = r
    }
    this.previousFullText = full
    this.text = this.commandText(buf, line, start)
    if (line.inTabSearch) {
      const below = buf.text(r + 1)
      if (below === null || below === '') {
        line.inTabSearch = false
        hidden = true
      }
    }
    this.previousX = x
    this.previousLogicalX = this.logicalX
    const text = this.text
    if (text !== '' && x === this.logicalX && !line.inTabSearch && (this.previousText === null || !this.previousText.startsWith(text))) {
      outcome = { kind: 'query', text }
    } else if (text !== (this.previousText ?? '')) {
      hidden = true
    }
    this.previousText = text
    if (outcome.kind === 'query') return outcome
    return hidden ? { kind: 'hide' } : outcome
  }

  private fullText(buf: ScreenBuffer, line: LineMarks, r: number, start: number): string {
    const first = line.cmdStartY ?? r
    if (first === r) return buf.text(r, start) ?? ''
    let out = ''
    const until = (line.cmdEndY ?? r) + 2
    for (let row = first; row <= until && row < buf.length; row++) {
      out += buf.text(row, row === first ? start : 0) ?? ''
      if (buf.usedCells(row) !== buf.cols) break
    }
    return out
  }

  private commandText(buf: ScreenBuffer, line: LineMarks, start: number): string {
    const first = line.cmdStartY ?? buf.cursorRow
    const lastRow = line.cmdEndY ?? buf.cursorRow
    const logical = this.logicalX ?? buf.cursorX
    let out = ''
    for (let row = first; row <= lastRow; row++) {
      const from = row === first ? start : 0
      out += (row === lastRow ? buf.text(row, from, Math.max(from, logical)) : buf.text(row, from)) ?? ''
    }
    return out.replace(/\s+$/u, '')
  }
}

/**
 * The column where the echo of `typed` begins, ending at the cursor: null when that cannot be told
 * from this row (nothing plain typed, only blanks, or an echo wrapped onto this row from the full
 * row above), "pending" while the echo is not on the screen yet.
 */
function echoStart(buf: ScreenBuffer, typed: string | null): number | 'pending' | null {
  const want = typed?.trimEnd() ?? ''
  if (want === '') return null
  const x = buf.cursorX
  const r = buf.cursorRow
  if ([...typed!].length > x) return r > 0 && buf.usedCells(r - 1) === buf.cols ? null : 'pending'
  for (let c = x - 1; c >= 0; c--) if (buf.text(r, c, x) === want) return c
  return 'pending'
}

const backspaces = (text: string) => '\b'.repeat([...text].length)

/**
 * What choosing a suggestion types after the command text. The back end matches with live
 * wildcards ("g_t" finds "git status"), so a suggestion need not extend what was typed: then the
 * typed part is erased and the whole typed again, never a wrong tail.
 */
export function completionInput(item: CompletionItem, typed: string): string {
  const extend = (typedPart: string, whole: string) =>
    whole.startsWith(typedPart) ? whole.slice(typedPart.length) : backspaces(typedPart) + whole
  switch (item.type) {
    case 'CMD':
      return extend(typed.slice(typed.lastIndexOf(' ') + 1), item.value)
    case 'HISTORY_CMD':
      return extend(typed, item.label)
    case 'SHORTCUT_CMD':
      return ''
    default:
      // a path segment: after the last "/", or the whole word when it has none ("cd Doc")
      return extend(typed.slice(Math.max(typed.lastIndexOf('/'), typed.lastIndexOf(' ')) + 1), item.label)
  }
}

/**
 * Characters that a shell or the emulator acts on, or that make a text read other than it runs:
 * the C0 and C1 controls, DEL, the bidirectional marks, embeddings, overrides and isolates, and the
 * line and paragraph separators. Text typed for the user from somewhere else never holds them.
 */
const CONTROLS = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/u
const CONTROLS_ALL = new RegExp(CONTROLS.source, 'gu')

export function holdsControls(text: string): boolean {
  return CONTROLS.test(text)
}

/**
 * The text a suggestion would type, for the ones whose text comes from the history, the command
 * dictionary or the server's file names (a shortcut command is the user's own, typed as written).
 */
function suggestedText(item: CompletionItem): string | null {
  if (item.type === 'SHORTCUT_CMD') return null
  return item.type === 'CMD' ? item.value : item.label
}

/**
 * A suggestion is offered only when what it types holds no control: a file name on the server
 * with a line break in it, or a history line with an escape, would otherwise run or rewrite the
 * line when chosen.
 */
export function offerable(item: CompletionItem): boolean {
  const text = suggestedText(item)
  return text === null || !holdsControls(text)
}

/**
 * A command from the AI card as typed: line breaks and tabs become blanks (a line break would run
 * what precedes it, a tab starts the shell's completion), every other control is dropped. When
 * the shell asked for bracketed paste, a paste is bracketed, so the shell takes it as text; with
 * the escape character gone, nothing inside can close the bracket early.
 */
export function aiCommandInput(command: string, action: 'run' | 'paste', bracketed: boolean): string {
  const clean = command.replace(/[\r\n\t]+/g, ' ').replace(CONTROLS_ALL, '')
  if (action === 'run') return clean + '\r'
  return bracketed ? '\x1b[200~' + clean + '\x1b[201~' : clean
}

/** A shortcut command typed in place of the typed text: that text is erased first. */
export function shortcutInput(typed: string, resolved: string): string {
  return backspaces(typed) + resolved
}

/** The text of a shortcut command without parameters, as typed. */
export function shortcutPlainText(cmd: string): string {
  return removeComments(cmd)
}

/** The erasure of a "??" question before it goes to the AI help. */
export function eraseTyped(typed: string): string {
  return backspaces(typed)
}

export const MENU_ROW_HEIGHT = 34
export const MENU_MAX_HEIGHT = 180

export interface MenuAnchor {
  /** The emulator's input textarea offsets inside the terminal element. */
  textareaLeft: number
  textareaTop: number
  /** The terminal element's offsets inside its parent and its bounding box in the window. */
  elementOffsetLeft: number
  elementOffsetTop: number
  elementLeft: number
  elementTop: number
  elementHeight: number
  fontSize: number
  items: number
}

/** Where the list opens: under the cursor, or above it when there is no room below. */
export function menuPosition(a: MenuAnchor): { x: number; y: number; height: number } {
  const height = Math.min(MENU_MAX_HEIGHT, a.items * MENU_ROW_HEIGHT + 10)
  const x = a.textareaLeft + a.elementOffsetLeft + a.elementLeft
  const offsets = a.textareaTop + a.elementOffsetTop
  let y = offsets + a.elementTop + a.fontSize + 5
  if (y + height > a.elementHeight) y = offsets - a.fontSize - 2.5 - height
  return { x, y, height }
}

/** Output text without escape sequences and control characters. */
export function getVisibleContent(text: string): string {
  return text
    .replace(/\x1b\[[\d;]*[A-Za-z]/g, '')
    .replace(/\x1b\][\s\S]*?(?:\x07|\x1b\\)/g, '')
    .replace(/\x1b[P_^][\s\S]*?\x1b\\/g, '')
    .replace(/\x1b[^[\]PX^_]/g, '')
    .replace(/[\x00-\x08\x0b-\x1f\x7f]/g, '')
}

/** A prompt line and the output after it; `end` is unset while the command runs. */
export interface CommandBlock {
  start: number
  end: number | null
  executed: boolean
}

const PROMPT_REPORT = /\]0;|\x1b\]|\]2;|1337;CurrentDir=/
const PROMPT_MARK = /[$>#➜]/

/**
 * The command blocks of one terminal, found from the output: a chunk that sets the title or
 * reports the directory comes with a prompt, and the next render shows on which row.
 */
export class CommandBlocks {
  commands: CommandBlock[] = []
  private watching: string | null = null

  clearCommandHistory(): void {
    this.commands = []
  }

  /** One chunk of normal output, after it was handed to the terminal. */
  onChunk(text: string): void {
    if (text.includes('\x1b[2J') || text.includes('\x1b[H')) this.clearCommandHistory()
    if (PROMPT_REPORT.test(text)) this.watching = getVisibleContent(text)
  }

  /** One render; true when it found the prompt line the last chunk announced. */
  onRender(buf: Pick<ScreenBuffer, 'cursorRow' | 'text'>): boolean {
    const visible = this.watching
    if (visible === null) return false
    const running = this.commands.at(-1)
    for (let row = buf.cursorRow; row >= buf.cursorRow - 2; row--) {
      if (row < 0) continue
      // The running block's own prompt, above the cursor, is not the prompt just announced: the
      // announcement came in a chunk of its own and the prompt's text is still to come.
      if (running && running.end === null && row <= running.start && row !== buf.cursorRow) continue
      const text = buf.text(row) ?? ''
      if (!PROMPT_MARK.test(text) && !(visible !== '' && text.startsWith(visible))) continue
      this.watching = null
      this.promptAt(row)
      return true
    }
    return false
  }

  private promptAt(row: number): void {
    const last = this.commands.at(-1)
    // the same prompt announced twice opens no second block
    if (last && last.end === null && last.start === row) return
    if (last && last.end === null) {
      last.end = row - 1
      last.executed = true
      if (last.start === last.end) this.commands.pop()
    }
    this.commands.push({ start: row, end: null, executed: false })
  }

  /** The first finished block holding a buffer row. */
  blockAt(row: number): CommandBlock | undefined {
    return this.commands.find((b) => b.executed && b.end !== null && b.start <= row && row <= b.end)
  }
}
