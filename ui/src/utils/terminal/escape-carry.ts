const ESC = 0x1b
const BEL = 0x07
export const MAX_HELD_TAIL = 1024

/** Where the escape sequence starting at `at` ends (exclusive), or -1 when the text ends first. */
function sequenceEnd(text: string, at: number): number {
  const n = text.length
  if (at + 1 >= n) return -1
  const kind = text[at + 1]
  if (kind === '[') {
    for (let j = at + 2; j < n; j++) {
      const c = text.charCodeAt(j)
      if (c >= 0x40 && c <= 0x7e) return j + 1
    }
    return -1
  }
  if (kind === ']' || kind === 'P' || kind === '_' || kind === '^') {
    for (let j = at + 2; j < n; j++) {
      const c = text.charCodeAt(j)
      if (c === BEL) return j + 1
      if (c === ESC) return j + 1 >= n ? -1 : text[j + 1] === '\\' ? j + 2 : j
    }
    return -1
  }
  let j = at + 1
  while (j < n && text.charCodeAt(j) >= 0x20 && text.charCodeAt(j) <= 0x2f) j++
  return j >= n ? -1 : j + 1
}

/**
 * Splits off an escape sequence that the chunk ends inside, so colour codes are never inserted into
 * its parameters. Only the last ESC can start one: an ESC inside a sequence either ends it or aborts
 * it, except a string sequence's terminator cut after its ESC, which holds back the whole string.
 * A tail longer than `MAX_HELD_TAIL` is not held.
 */
export function splitIncompleteTail(text: string): [string, string] {
  const last = text.lastIndexOf('\x1b')
  if (last < 0 || text.length - last > MAX_HELD_TAIL) return [text, '']
  let start = -1
  if (last === text.length - 1) {
    start = last
    const prev = text.lastIndexOf('\x1b', last - 1)
    const isString = prev >= 0 && /[\]P_^]/.test(text[prev + 1] ?? '')
    if (isString && !text.slice(prev, last).includes('\x07')) start = prev
  } else if (sequenceEnd(text, last) === -1) {
    start = last
  }
  if (start < 0 || text.length - start > MAX_HELD_TAIL) return [text, '']
  return [text.slice(0, start), text.slice(start)]
}

/** Per terminal: holds an incomplete trailing sequence and puts it in front of the next chunk. */
export class EscapeCarry {
  private held = ''

  take(chunk: string): string {
    const [body, tail] = splitIncompleteTail(this.held + chunk)
    this.held = tail
    return body
  }

  /** Whatever is held, given back (when no more output comes for a while). */
  flush(): string {
    const held = this.held
    this.held = ''
    return held
  }

  pending(): boolean {
    return this.held.length > 0
  }
}
