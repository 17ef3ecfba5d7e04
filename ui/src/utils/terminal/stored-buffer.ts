// For tests: the emulator's buffer as it is stored, cell by cell, which two ways of filling it
// (a parse and a shortcut beside it) must leave alike.
import type { Terminal } from '@xterm/xterm'

interface StoredLine {
  _data: Uint32Array
  _combined: Record<number, string>
  _extendedAttrs: Record<number, { underlineStyle?: number; underlineColor?: number; urlId?: number }>
  isWrapped: boolean
}

/** Resolves once the emulator has parsed `data`. */
export const written = (term: Terminal, data: string) => new Promise<void>((resolve) => term.write(data, resolve))

/** Every line of the buffer as it is stored: cells, combined characters, extended attributes. */
export function storedLines(term: Terminal) {
  const lines = (term as unknown as { _core: { buffer: { lines: { length: number; get(i: number): StoredLine } } } })._core.buffer.lines
  const out = []
  for (let i = 0; i < lines.length; i++) {
    const line = lines.get(i)
    const extended = Object.fromEntries(
      Object.entries(line._extendedAttrs).map(([at, e]) => [at, [e.underlineStyle, e.underlineColor, e.urlId]]),
    )
    out.push({ data: Array.from(line._data), combined: { ...line._combined }, extended, wrapped: line.isWrapped })
  }
  return out
}
