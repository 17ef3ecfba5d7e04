import { describe, expect, it, vi } from 'vitest'

// jsdom has no canvas; the emulator probes one when its modules load.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext']
})
import { Terminal } from '@xterm/xterm'
import { announceScrollsPerParse } from './parse-scrolls'

const written = (term: Terminal, data: string) => new Promise<void>((resolve) => term.write(data, resolve))

function rows(term: Terminal): string[] {
  const b = term.buffer.active
  const out: string[] = []
  for (let i = 0; i < b.length; i++) out.push(b.getLine(i)?.translateToString(true) ?? '')
  return out
}

function lines(from: number, to: number): string {
  let s = ''
  for (let i = from; i <= to; i++) s += `${i}\r\n`
  return s
}

/** A terminal of 5 rows and 20 lines of scroll-back, with its scroll events recorded. */
function terminal(coalesced: boolean) {
  const term = new Terminal({ cols: 20, rows: 5, scrollback: 20, allowProposedApi: true })
  if (coalesced) expect(announceScrollsPerParse(term)).toBe(true)
  const positions: number[] = []
  term.onScroll((p) => positions.push(p))
  return { term, positions }
}

describe('scrolls announced once per parse', () => {
  it('a write of many lines is told once, at the position the buffer ends at, with the same buffer', async () => {
    const plain = terminal(false)
    const once = terminal(true)
    for (const t of [plain, once]) {
      await written(t.term, lines(1, 40))
      await written(t.term, 'no line feed')
      await written(t.term, lines(41, 43))
    }
    expect(plain.positions.length).toBeGreaterThan(30)
    // the write without a line feed scrolled nothing and tells nothing
    expect(once.positions).toEqual([plain.positions[36], plain.positions.at(-1)])
    expect(once.term.buffer.active.viewportY).toBe(once.term.buffer.active.baseY)
    expect(rows(once.term)).toEqual(rows(plain.term))
  })

  it('a scroll outside a parse is told at once', async () => {
    const { term, positions } = terminal(true)
    await written(term, lines(1, 30))
    positions.length = 0
    // what the viewport asks of the buffer when the user scrolls (this terminal has no viewport)
    const buffer = (term as unknown as { _core: { _bufferService: { scrollLines(n: number): void } } })._core._bufferService
    const bottom = term.buffer.active.baseY
    buffer.scrollLines(-5)
    expect(positions).toEqual([bottom - 5])
    buffer.scrollLines(3)
    expect(positions).toEqual([bottom - 5, bottom - 2])
  })

  it('a parse that throws still tells what it scrolled, and the next parse tells again', () => {
    const { term, positions } = terminal(true)
    type Handler = { parse(data: string): void; print(...a: unknown[]): void }
    const handler = (term as unknown as { _core: { _inputHandler: Handler } })._core._inputHandler
    const print = handler.print
    let prints = 0
    handler.print = function (this: unknown, ...a: unknown[]) {
      if (++prints === 9) throw new Error('handler failed')
      return print.apply(this, a)
    }
    expect(() => handler.parse(lines(1, 12))).toThrow('handler failed')
    expect(positions).toEqual([term.buffer.active.baseY])
    expect(term.buffer.active.baseY).toBeGreaterThan(0)
    handler.parse(lines(13, 20))
    expect(positions).toEqual([4, term.buffer.active.baseY])
  })

  it('leaves an emulator without the expected internals as it is', () => {
    expect(announceScrollsPerParse({} as Terminal)).toBe(false)
    expect(announceScrollsPerParse({ _core: { _inputHandler: {} } } as unknown as Terminal)).toBe(false)
  })
})
