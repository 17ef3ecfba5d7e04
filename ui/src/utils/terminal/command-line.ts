/**
 * The command-line bookkeeping that the input stream keeps for the command box: where the typed
 * command starts and when a line has been submitted.
 */
export class CommandLineState {
  isEnterForTheFirstTime = true
  isAlternateScreenBreak = false
  inTabSearch = false
  cmdStartIndex: number | null = null
  cmdStartY: number | null = null
  cmdEndY: number | null = null
  /**
   * What was typed since the command began while it is plain text; null once another kind of key
   * went out (arrows, Tab, erasing). A key sent before the shell drew its new prompt (typed right
   * after Ctrl+C or Enter) took `cmdStartIndex` from the old line; the reader finds the start
   * where this text's echo lands instead.
   */
  typed: string | null = ''

  /** One chunk taken from the input stream; calls `submitted` as the command box expects. */
  onChunk(chunk: string | Uint8Array, alternateScreen: boolean, cursorX: number, submitted: (chunk: string) => void): void {
    if (typeof chunk !== 'string' || alternateScreen) {
      this.isAlternateScreenBreak = false
      this.typed = null
      return
    }
    const begins = this.isEnterForTheFirstTime || !this.isAlternateScreenBreak
    if (this.isEnterForTheFirstTime) {
      this.cmdStartIndex = cursorX
      this.isEnterForTheFirstTime = false
    }
    if (!this.isAlternateScreenBreak) {
      this.cmdStartIndex = cursorX
      this.isEnterForTheFirstTime = false
      this.cmdStartY = null
      this.cmdEndY = null
      submitted(chunk)
    }
    if (chunk.endsWith('\r\n') || chunk.endsWith('\n') || chunk.endsWith('\r')) {
      if (!this.inTabSearch) {
        this.isEnterForTheFirstTime = true
        this.cmdStartY = null
        this.cmdEndY = null
      }
      submitted(chunk)
    }
    this.isAlternateScreenBreak = true
    // Ctrl-C typed as a key (not through its hotkey) interrupts the line just the same
    if (chunk === '\x03') this.reset()
    if (this.isEnterForTheFirstTime) this.typed = ''
    else {
      const before = begins ? '' : this.typed
      this.typed = before !== null && PLAIN_TEXT.test(chunk) ? before + chunk : null
    }
  }

  /**
   * After an interrupt (0x03) the next typed character starts a new command. The shell's own
   * completion ends with the dropped line: left set (when no render came between Tab and the
   * interrupt) it would hide the next list, the history opened with Ctrl-R first of all.
   */
  reset(): void {
    this.inTabSearch = false
    this.isEnterForTheFirstTime = true
    this.cmdStartY = null
    this.cmdEndY = null
    this.typed = ''
  }
}

const PLAIN_TEXT = /^[^\x00-\x1f\x7f]+$/u

export function toBytes(chunk: string | Uint8Array): number[] {
  return Array.from(typeof chunk === 'string' ? new TextEncoder().encode(chunk) : chunk)
}

/** A binary chunk from the emulator arrives as a string of byte values 0-255. */
export function binaryStringToBytes(data: string): Uint8Array {
  const out = new Uint8Array(data.length)
  for (let i = 0; i < data.length; i++) out[i] = data.charCodeAt(i) & 0xff
  return out
}
