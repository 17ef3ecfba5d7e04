import { describe, expect, it, vi } from 'vitest'

// jsdom has no canvas; the emulator probes one when its modules load.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext']
})
import { Terminal } from '@xterm/xterm'
import { writePlainLines } from './line-write'
import { storedLines, written } from './stored-buffer'

interface Core {
  buffer: { x: number; y: number; ybase: number; ydisp: number }
  _inputHandler: { _parser: { precedingJoinState: number } }
}

const core = (term: Terminal) => (term as unknown as { _core: Core })._core

/** The buffer as it is stored, cell by cell, with the cursor, the scroll positions and a marker. */
function stored(term: Terminal, marker: { line: number; isDisposed: boolean }) {
  const { buffer, _inputHandler } = core(term)
  return {
    lines: storedLines(term),
    cursor: [buffer.x, buffer.y, buffer.ybase, buffer.ydisp],
    joinState: _inputHandler._parser.precedingJoinState,
    marker: [marker.isDisposed, marker.isDisposed ? -1 : marker.line],
  }
}

const lines = (count: number, make: (n: number) => string) => {
  let text = ''
  for (let n = 0; n < count; n++) text += make(n) + '\r\n'
  return text
}

// What was in the buffer before: a full scroll-back of lines holding what a plain line never does,
// so every cell the lines land on had something to leave behind.
const busyPast = lines(40, (n) =>
  n % 3 ? `\x1b[44mblue ${n}\x1b[K\x1b[0m 漢字 e\u0301` : `\x1b]8;;https://example.test/${n}\x07link\x1b]8;;\x07 \x1b[4:3mwavy\x1b[0m`,
)

const COLS = 20
const ROWS = 5
const SCROLLBACK = 20
const PROMPT = '^C\r\n\x1b[?2004h$ '

describe('plain lines written straight into the buffer', () => {
  // the text always starts at the line feed a flood's kept run is cut at
  const writes: { name: string; before: string; text: string }[] = [
    { name: 'a full scroll-back of short lines', before: busyPast, text: '\n' + lines(60, (n) => `y ${n}`) },
    { name: 'fewer lines than the screen holds', before: busyPast, text: '\n' + lines(2, (n) => `y ${n}`) },
    { name: 'a buffer not yet full', before: lines(ROWS, (n) => `$ ${n}`), text: '\n' + lines(7, (n) => `y ${n}`) },
    { name: 'lines exactly as wide as the screen, and empty ones', before: busyPast, text: '\n' + lines(50, (n) => (n % 2 ? 'w'.repeat(COLS) : '')) },
    { name: 'the cursor in the middle of the last row', before: busyPast + 'half a line', text: '\n' + lines(30, (n) => `${n}`) },
    { name: 'the cursor past the last column', before: busyPast + 'z'.repeat(COLS), text: '\n' + lines(30, (n) => `${n}`) },
    { name: 'the first line continuing to the last column', before: busyPast + 'abc', text: '\nxyz' + 'q'.repeat(COLS - 6) + '\r\n' + lines(3, (n) => `${n}`) },
  ]

  it.each(writes)('$name leave the buffer exactly as their parse, and the prompt after them too', async ({ before, text }) => {
    const parsed = new Terminal({ cols: COLS, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true })
    const direct = new Terminal({ cols: COLS, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true })
    await written(parsed, before)
    await written(direct, before)
    const parsedMarker = parsed.registerMarker(-1)!
    const directMarker = direct.registerMarker(-1)!
    await written(parsed, text)
    expect(writePlainLines(direct, text)).toBe(true)
    expect(stored(direct, directMarker)).toEqual(stored(parsed, parsedMarker))
    await written(parsed, PROMPT)
    await written(direct, PROMPT)
    expect(stored(direct, directMarker)).toEqual(stored(parsed, parsedMarker))
    parsed.dispose()
    direct.dispose()
  })

  const refusals: { name: string; before: string; text: string }[] = [
    { name: 'a line wider than the screen', before: '', text: '\n' + 'w'.repeat(COLS + 1) + '\r\n' },
    { name: 'a first line running past the last column', before: 'abc', text: '\n' + 'w'.repeat(COLS - 2) + '\r\n' },
    { name: 'a tab', before: '', text: '\na\tb\r\n' },
    { name: 'a wide character', before: '', text: '\n漢字\r\n' },
    { name: 'a combining mark', before: '', text: '\ne\u0301\r\n' },
    { name: 'a line feed without a carriage return', before: '', text: '\na\nb\r\n' },
    { name: 'a carriage return inside a line', before: '', text: '\nab\rc\r\n' },
    { name: 'text ending inside a line', before: '', text: '\na\r\nb' },
    { name: 'text not starting at a line feed', before: '', text: 'a\r\n' },
    { name: 'a colour left set', before: '\x1b[31m', text: '\na\r\n' },
    { name: 'a link left open', before: '\x1b]8;;https://example.test/\x07', text: '\na\r\n' },
    { name: 'insert mode', before: '\x1b[4h', text: '\na\r\n' },
    { name: 'the line drawing character set', before: '\x1b(0', text: '\nq\r\n' },
    { name: 'a scroll region', before: '\x1b[2;4r\x1b[4;1H', text: '\na\r\n' },
    { name: 'the cursor above the last row', before: '\x1b[H', text: '\na\r\n' },
    { name: 'the alternate screen', before: '\x1b[?1049h\x1b[5;1H', text: '\na\r\n' },
    { name: 'a sequence left half parsed', before: '\x1b[3', text: '\na\r\n' },
  ]

  it.each(refusals)('$name is left to the parser, with nothing written', async ({ before, text }) => {
    const term = new Terminal({ cols: COLS, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true })
    await written(term, busyPast + before)
    const marker = term.registerMarker(-1)!
    const was = stored(term, marker)
    expect(writePlainLines(term, text)).toBe(false)
    expect(stored(term, marker)).toEqual(was)
    term.dispose()
  })

  it('a terminal told of every line feed is left to the parser', async () => {
    const term = new Terminal({ cols: COLS, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true })
    await written(term, busyPast)
    const feeds = term.onLineFeed(() => {})
    expect(writePlainLines(term, '\na\r\n')).toBe(false)
    feeds.dispose()
    expect(writePlainLines(term, '\na\r\n')).toBe(true)
    term.dispose()
  })
})
