import type { Terminal } from '@xterm/xterm'

/** The emulator's internals a direct write goes through; absent in another version, which parses. */
interface Cell {
  fg: number
  bg: number
  extended?: { urlId?: number }
}
interface Line {
  setCellFromCodepoint(x: number, codePoint: number, width: number, attrs: Cell): void
}
interface Buffer {
  x: number
  y: number
  ybase: number
  ydisp: number
  scrollTop: number
  scrollBottom: number
  lines: { get(index: number): Line | undefined }
}
interface WriteCore {
  _onLineFeed?: { _listeners?: unknown[] }
  _bufferService?: {
    buffers?: { active?: unknown; normal?: unknown }
    buffer?: Buffer
    isUserScrolling?: boolean
    scroll?: (eraseAttr: Cell, isWrapped?: boolean) => void
    _onScroll?: { fire?: (position: number) => void }
  }
  _inputHandler?: {
    _parser?: { currentState?: number; precedingJoinState?: number }
    _curAttrData?: Cell
    _eraseAttrData?: () => Cell
    _charsetService?: { charset?: unknown }
    _coreService?: { modes?: { insertMode?: boolean } }
    _onCursorMove?: { fire?: () => void }
  }
}

/** The escape sequence parser's state between sequences. */
const PARSER_GROUND = 0
const CR = 0x0d
const LF = 0x0a

/**
 * Puts whole lines of printable ASCII straight into the buffer, leaving it exactly as parsing
 * `text` would; says false, touching nothing, when it cannot.
 *
 * After a flood is interrupted its kept lines (a full scroll-back of them) are parsed before the
 * prompt behind them, and that parse held the prompt for tens of milliseconds. For text of the
 * form "\n" then lines each ended by "\r\n", with the cursor on the last row of a whole-screen
 * scroll region, every line feed scrolls a blank line in through the emulator's own scroll (which
 * trims the scroll-back, moves the markers and the selection as a parse does), and each line's
 * characters land on that fresh line, the first where the cursor stands and the rest from its
 * start: one cell each, in the current colours, with nothing of the old line left to mend.
 * Anything else the characters could do (a character set, insert mode, a link, a wrap, a wide or
 * combining character, a tab) makes this refuse, and the text is parsed as before.
 */
export function writePlainLines(term: Terminal, text: string): boolean {
  const core = (term as unknown as { _core?: WriteCore })._core
  const service = core?._bufferService
  const buffer = service?.buffer
  const handler = core?._inputHandler
  const parser = handler?._parser
  const attributes = handler?._curAttrData
  const scroll = service?.scroll
  const eraseAttr = handler?._eraseAttrData
  if (!service || !buffer || !handler || !parser || !attributes || typeof scroll !== 'function') return false
  if (typeof eraseAttr !== 'function' || typeof buffer.lines?.get !== 'function') return false
  if (service.buffers?.active !== service.buffers?.normal || service.buffers?.active !== buffer) return false
  if (buffer.scrollTop !== 0 || buffer.scrollBottom !== term.rows - 1 || buffer.y !== term.rows - 1) return false
  if (buffer.ydisp !== buffer.ybase || service.isUserScrolling) return false
  if (parser.currentState !== PARSER_GROUND || attributes.fg !== 0 || attributes.bg !== 0) return false
  if (attributes.extended?.urlId) return false
  if (handler._charsetService?.charset || handler._coreService?.modes?.insertMode !== false) return false
  // nobody may be told of each line feed (the wrapped-line mending for Windows, a screen reader)
  if (core?._onLineFeed?._listeners?.length !== 0 || term.options.screenReaderMode) return false
  if (text[0] !== '\n' || !text.endsWith('\r\n')) return false

  // the first line continues where the cursor is, once the line feed has taken it off a pending wrap
  const startX = Math.min(buffer.x, term.cols - 1)
  let x = startX
  for (let i = 1; i < text.length; i++) {
    const code = text.charCodeAt(i)
    if (code === CR) {
      if (text.charCodeAt(++i) !== LF) return false
      x = 0
    } else if (code < 0x20 || code > 0x7e || ++x > term.cols) {
      return false
    }
  }

  const x0 = buffer.x
  const erase = eraseAttr.call(handler)
  // Each scroll announces itself, and each announcement is answered at once (the scroll bar, the
  // selection, every subscriber): that cost as much as the parse. Told once at the end, as a parse
  // tells it.
  const scrolled = service._onScroll
  const announce = scrolled?.fire
  if (scrolled && announce) scrolled.fire = () => {}
  try {
    let row: Line | undefined
    x = startX
    // every line feed scrolls: the cursor is on the last row of the scroll region
    for (let i = 0; i < text.length; i++) {
      const code = text.charCodeAt(i)
      if (code === LF) {
        scroll.call(service, erase)
        row = buffer.lines.get(buffer.ybase + buffer.y)
      } else if (code === CR) {
        x = 0
      } else {
        row!.setCellFromCodepoint(x++, code, 1, attributes)
      }
    }
  } finally {
    if (scrolled && announce) scrolled.fire = announce
  }
  buffer.x = 0
  parser.precedingJoinState = 0
  if (x0 !== 0) handler._onCursorMove?.fire?.()
  announce?.call(scrolled, buffer.ydisp)
  term.refresh(0, term.rows - 1)
  return true
}
