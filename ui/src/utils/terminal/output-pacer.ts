/**
 * Hands output to the emulator no faster than it parses it.
 *
 * The emulator buffers what it is given and throws away everything beyond about 50 MB that is
 * still unparsed, so a flood (`cat` of a big file, `seq` into the millions) would lose its tail.
 * The pacer keeps at most `limit` characters (or bytes) unparsed inside the emulator and holds the
 * rest, in order, until the emulator has caught up. Below the limit every write goes through at
 * once, so ordinary output takes the same path as without the pacer.
 *
 * What is held is bounded by the back end: it sends a terminal at most its credit window of output
 * that the page has not consumed, and a chunk counts as consumed only once `whenParsed` (asked
 * right after the chunk was pushed) has resolved. So a flood waits in the server, not here.
 */
export type EmulatorWrite = (data: string | Uint8Array, parsed: () => void) => void

/** Enough to keep the parser busy between two frames, far below the emulator's discard mark. */
export const UNPARSED_LIMIT = 4_000_000

export class OutputPacer {
  private unparsed = 0
  private held: (string | Uint8Array)[] = []
  private heldStart = 0
  private stopped = false
  /** Pieces handed to the emulator / parsed by it so far; the emulator parses in write order. */
  private handed = 0
  private parsed = 0
  /** Characters (or bytes) parsed so far, for diagnostics. */
  parsedLength = 0
  /** Resolvers of `whenParsed`, each with the number of pieces it waits for, in order. */
  private waiters: { upTo: number; resolve: () => void }[] = []

  constructor(
    private readonly write: EmulatorWrite,
    /** Called after each piece has been parsed. */
    private readonly onParsed: () => void = () => {},
    private readonly limit = UNPARSED_LIMIT,
  ) {}

  push(data: string | Uint8Array): void {
    if (this.stopped || !data.length) return
    if (this.heldStart < this.held.length || this.unparsed >= this.limit) this.held.push(data)
    else this.hand(data)
  }

  /** What is written but not yet parsed plus what is held; for tests and diagnostics. */
  backlog(): number {
    let n = this.unparsed
    for (let i = this.heldStart; i < this.held.length; i++) n += this.held[i].length
    return n
  }

  /**
   * Resolves once everything pushed so far has been parsed (at once when it has), or when the
   * pacer stops: a closed view never keeps the back end waiting for its credit.
   */
  whenParsed(): Promise<void> | undefined {
    const upTo = this.handed + this.held.length - this.heldStart
    if (this.stopped || upTo <= this.parsed) return undefined
    return new Promise((resolve) => this.waiters.push({ upTo, resolve }))
  }

  /** Drops what is held; later pushes are ignored. */
  stop(): void {
    this.stopped = true
    this.held = []
    this.heldStart = 0
    const waiters = this.waiters
    this.waiters = []
    for (const w of waiters) w.resolve()
  }

  private hand(data: string | Uint8Array): void {
    this.unparsed += data.length
    this.handed++
    this.write(data, () => {
      this.unparsed -= data.length
      this.parsedLength += data.length
      this.parsed++
      if (this.stopped) return
      this.onParsed()
      this.release()
      this.resolveParsed()
    })
  }

  private resolveParsed(): void {
    let done = 0
    while (done < this.waiters.length && this.waiters[done].upTo <= this.parsed) this.waiters[done++].resolve()
    if (done) this.waiters.splice(0, done)
  }

  private release(): void {
    while (this.heldStart < this.held.length && this.unparsed < this.limit) {
      const next = this.held[this.heldStart]
      this.held[this.heldStart++] = ''
      this.hand(next)
    }
    if (this.heldStart === this.held.length) {
      this.held = []
      this.heldStart = 0
    } else if (this.heldStart > 1024 && this.heldStart * 2 > this.held.length) {
      this.held = this.held.slice(this.heldStart)
      this.heldStart = 0
    }
  }
}
