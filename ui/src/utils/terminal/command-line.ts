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

  /** One chunk taken from the input stream; calls `submitted` as the command box expects. */
  onChunk(chunk: string | Uint8Array, alternateScreen: boolean, cursorX: number, submitted: (chunk: string) => void): void {
    if (typeof chunk !== 'string' || alternateScreen) {
      this.isAlternateScreenBreak = false
      return
    }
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
  }

  /** After an interrupt (0x03) the next typed character starts a new command. */
  reset(): void {
    this.isEnterForTheFirstTime = true
    this.cmdStartY = null
    this.cmdEndY = null
  }
}

export function toBytes(chunk: string | Uint8Array): number[] {
  return Array.from(typeof chunk === 'string' ? new TextEncoder().encode(chunk) : chunk)
}

/** A binary chunk from the emulator arrives as a string of byte values 0-255. */
export function binaryStringToBytes(data: string): Uint8Array {
  const out = new Uint8Array(data.length)
  for (let i = 0; i < data.length; i++) out[i] = data.charCodeAt(i) & 0xff
  return out
}
