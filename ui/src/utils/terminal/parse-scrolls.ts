import type { Terminal } from '@xterm/xterm'

/** The emulator's internals this relies on; absent in another version, which is then left alone. */
interface ParserCore {
  _inputHandler?: { parse?: (data: string | Uint8Array, promiseResult?: boolean) => void | Promise<boolean> }
  _bufferService?: { _onScroll?: { fire?: (position: number) => void } }
}

/**
 * Announces the scrolling that one parse of output did once, when the parse ends, instead of once
 * per line.
 *
 * The emulator's buffer reports a scroll for every line feed at the bottom of the screen, and an
 * opened terminal answers each with a look at its scroll bar, its selection and every `onScroll`
 * subscriber. Under a flood of short lines (`yes`, `seq`) those answers take about as long as the
 * parse itself: in the window's web process they made it parse at a third of the speed of a
 * terminal that is not opened. They all only bring something up to date with where the buffer now
 * is, and what they schedule is drawn with the next frame anyway, so answering the last position
 * once shows the same. A scroll outside a parse (the user's wheel, `scrollToBottom`) is announced
 * at once, as before.
 */
export function announceScrollsPerParse(term: Terminal): boolean {
  const core = (term as unknown as { _core?: ParserCore })._core
  const parser = core?._inputHandler
  const scrolled = core?._bufferService?._onScroll
  const parse = parser?.parse
  const fire = scrolled?.fire
  if (!parser || !scrolled || typeof parse !== 'function' || typeof fire !== 'function') return false
  let parsing = 0
  let held = false
  let position = 0
  scrolled.fire = function (this: unknown, at: number) {
    if (parsing) {
      held = true
      position = at
      return
    }
    fire.call(this, at)
  }
  parser.parse = function (this: unknown, data: string | Uint8Array, promiseResult?: boolean) {
    parsing++
    try {
      return parse.call(this, data, promiseResult)
    } finally {
      // a parse paused for an asynchronous handler ends here too: what it scrolled so far is told
      if (--parsing === 0 && held) {
        held = false
        fire.call(scrolled, position)
      }
    }
  }
  return true
}
