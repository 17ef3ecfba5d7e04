import { beforeAll, describe, expect, it, vi } from 'vitest'

// jsdom has no canvas; the emulator probes one when its modules load.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext']
})
import { Terminal } from '@xterm/xterm'
import { copyLinesWithoutTables } from './line-copy'
import { storedLines, written } from './stored-buffer'

// Each flood cycles the buffer (5 rows, 20 lines of scroll-back) several times, so lines that held
// tables are reused for lines that hold none, and the other way round.
const floods: [string, (n: number) => string][] = [
  ['plain lines', (n) => `line ${n}\r\n`],
  ['combining marks on some lines', (n) => (n % 7 ? `line ${n}\r\n` : `e\u0301 and a\u0308 ${n}\r\n`)],
  ['a coloured curly underline on some lines', (n) => (n % 5 ? `line ${n}\r\n` : `\x1b[4:3m\x1b[58;5;196mwavy ${n}\x1b[0m\r\n`)],
  ['links on some lines', (n) => (n % 3 ? `line ${n}\r\n` : `\x1b]8;;https://example.test/${n}\x07link ${n}\x1b]8;;\x07\r\n`)],
  ['wide characters and lines that wrap', (n) => (n % 4 ? `line ${n}\r\n` : `漢字 ${'x'.repeat(30)} ${n}\r\n`)],
  ['a coloured background erased to the line end', (n) => (n % 6 ? `line ${n}\r\n` : `\x1b[44mblue ${n}\x1b[K\x1b[0m\r\n`)],
]

async function flood(make: (n: number) => string) {
  const term = new Terminal({ cols: 20, rows: 5, scrollback: 20, allowProposedApi: true })
  let text = ''
  for (let n = 0; n < 120; n++) text += make(n)
  await written(term, text)
  return storedLines(term)
}

describe('buffer lines copied without new tables', () => {
  const expected = new Map<string, ReturnType<typeof storedLines>>()
  beforeAll(async () => {
    // what the emulator's own copy leaves, before the faster one is put in
    for (const [name, make] of floods) expected.set(name, await flood(make))
    expect(copyLinesWithoutTables(new Terminal({ cols: 20, rows: 5 }))).toBe(true)
  })

  it.each(floods)('%s leave the buffer exactly as the emulator own copy does', async (name, make) => {
    expect(await flood(make)).toEqual(expected.get(name))
  })

  it('is put in once for every terminal', () => {
    const term = new Terminal({ cols: 20, rows: 5 })
    const proto = Object.getPrototypeOf((term as unknown as { _core: { buffer: { lines: { get(i: number): object } } } })._core.buffer.lines.get(0))
    const copy = proto.copyFrom
    expect(copyLinesWithoutTables(term)).toBe(true)
    expect(proto.copyFrom).toBe(copy)
  })
})
