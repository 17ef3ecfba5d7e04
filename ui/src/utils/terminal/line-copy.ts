import type { Terminal } from '@xterm/xterm'

/** The emulator's buffer line, as far as its copy reads it; absent in another version. */
interface BufferLine {
  length: number
  isWrapped: boolean
  _data: Uint32Array
  _combined: Record<number, string>
  _extendedAttrs: Record<number, unknown>
  copyFrom(line: BufferLine): void
}

interface LineCore {
  _bufferService?: { buffer?: { lines?: { get(index: number): BufferLine | undefined } } }
}

const isEmpty = (entries: object): boolean => {
  for (const _ in entries) return false
  return true
}

const patched = new WeakSet<object>()

/**
 * Copies a buffer line without new objects when neither line holds combined characters or
 * extended attributes.
 *
 * Every line feed at the bottom of a full scroll-back reuses the oldest line and copies the blank
 * line into it. The emulator's copy replaces the line's two tables (combined characters, extended
 * attributes) with new ones on every copy, even when both lines have none: under a flood of short
 * lines that was a fifth of the parse, and most of its garbage. With both tables empty on both
 * sides the line ends up exactly as that copy leaves it; any other copy takes the emulator's own
 * path. The line type is shared by every terminal, so this is done once.
 */
export function copyLinesWithoutTables(term: Terminal): boolean {
  const core = (term as unknown as { _core?: LineCore })._core
  const line = core?._bufferService?.buffer?.lines?.get(0)
  const proto = line ? (Object.getPrototypeOf(line) as BufferLine | null) : null
  const copyFrom = proto?.copyFrom
  if (!proto || typeof copyFrom !== 'function' || !(line!._data instanceof Uint32Array)) return false
  if (patched.has(proto)) return true
  patched.add(proto)
  proto.copyFrom = function (this: BufferLine, from: BufferLine) {
    if (!isEmpty(from._combined) || !isEmpty(from._extendedAttrs) || !isEmpty(this._combined) || !isEmpty(this._extendedAttrs))
      return copyFrom.call(this, from)
    if (this.length !== from.length) this._data = new Uint32Array(from._data)
    else this._data.set(from._data)
    this.length = from.length
    this.isWrapped = from.isWrapped
  }
  return true
}
