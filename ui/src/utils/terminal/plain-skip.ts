import type { Terminal } from '@xterm/xterm'

/** The emulator's internals this reads; absent in another version, where nothing is skipped. */
interface SkipCore {
  _bufferService?: {
    buffers?: { active?: unknown; normal?: unknown }
    buffer?: { ybase?: number; ydisp?: number; scrollTop?: number; scrollBottom?: number }
  }
  _inputHandler?: {
    _parser?: { currentState?: number }
    _curAttrData?: { fg?: number; bg?: number }
  }
}

/** The escape sequence parser's state between sequences. */
const PARSER_GROUND = 0
/** Lines kept beyond the least that is needed, for a resize that lands while a flood waits. */
const RESIZE_MARGIN = 256

/**
 * How many line feeds of printable text, counted from the end of a stretch of it, leave this
 * terminal's buffer exactly as the whole stretch would: null while its state does not allow
 * skipping any of it (see OutputPacer).
 *
 * With the normal buffer, a scroll region of the whole screen and the cursor anywhere, `rows` line
 * feeds bring the cursor to the last row, and every line feed after that scrolls one line into the
 * scroll-back; `scrollback + rows` more have replaced every line the buffer held. What the skipped
 * text would have printed before them is gone, and printable text changes nothing else: not the
 * modes, not the tab stops, and not the colours, which must be the default ones because the
 * highlighter ends each coloured match by setting them back to the default. The parser must be
 * between sequences, or the text would belong to one. A view scrolled back by the user is left
 * alone, so what it shows moves as it always did.
 */
export function plainLinesToKeep(term: Terminal): number | null {
  const core = (term as unknown as { _core?: SkipCore })._core
  const buffers = core?._bufferService?.buffers
  const buffer = core?._bufferService?.buffer
  const parser = core?._inputHandler?._parser
  const attributes = core?._inputHandler?._curAttrData
  if (!buffers || !buffer || !parser || !attributes) return null
  if (buffers.active !== buffers.normal || buffers.active !== buffer) return null
  if (buffer.scrollTop !== 0 || buffer.scrollBottom !== term.rows - 1) return null
  if (buffer.ydisp !== buffer.ybase) return null
  if (parser.currentState !== PARSER_GROUND || attributes.fg !== 0 || attributes.bg !== 0) return null
  if (term.options.screenReaderMode) return null
  const scrollback = term.options.scrollback ?? 1000
  return scrollback + 2 * term.rows + RESIZE_MARGIN
}
