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
 *
 * Shell output that is only printable text and line ends (`yes`, `seq`, a log) is held as soon as
 * a little of it waits unparsed, and while it waits only its last lines are kept: the ones that
 * would still be in the buffer once all of it was parsed. Every line before those would be
 * scrolled past the end of the scroll-back by the lines after it, so parsing it would change
 * nothing the buffer ends up holding; skipped, it costs the page nothing, and its credit goes back
 * at once. The emulator says, through `keepLines`, whether its state allows that and how many
 * lines it keeps; see plain-skip.ts. So after Ctrl+C in a flood the prompt shows once the last
 * screenfuls are drawn, not once every line that was on its way has been.
 *
 * While such a flood keeps coming, even the kept lines are mostly skipped later: each new piece
 * pushes the head of the kept run out. Parsing them as they come would keep the page's main thread
 * busy with lines nobody sees, and a key pressed meanwhile would wait for it. So the parser is
 * given only a copy of the screenful the flood has reached, and the kept run, whole, once the flood
 * pauses; its lines then push the copy out of the buffer like every line before them.
 */
export type EmulatorWrite = (data: string | Uint8Array, parsed: () => void) => void

/** Enough to keep the parser busy between two frames, far below the emulator's discard mark. */
export const UNPARSED_LIMIT = 4_000_000

/**
 * How much plain output may wait unparsed before the rest is held (and may be skipped): the
 * parser is given more each time a piece is parsed, so this only has to cover one piece.
 */
export const PLAIN_HAND_AHEAD = 32 * 1024

/**
 * How much held plain output may count as consumed before it is parsed, while it may be skipped:
 * the back end then sends the rest of a flood at once, and the lines that scroll past are skipped
 * as they come instead of each waiting for a parse of the kept lines before them.
 */
export const PLAIN_EARLY_CREDIT = 1024 * 1024

/**
 * How long a flood whose held lines went back as consumed must send nothing before its kept run is
 * parsed. The back end sends a busy tab its output every few milliseconds (it gathers it for up to
 * 5 ms), so a shorter gap is the flood still coming.
 */
export const FLOOD_PAUSE_MS = 25

/**
 * How long after a screenful of a skipped flood has been parsed the next one may be drawn. Each is
 * drawn whole, and its frame holds the page's main thread for most of a frame's time: drawn as
 * often as the flood allowed, they kept a key pressed meanwhile waiting behind a frame. A pause or
 * the end of the flood is seen meanwhile as before.
 */
export const PREVIEW_GAP_MS = 100

/**
 * The most a flood's kept run and the text held after it are handed in one write, once the flood
 * pauses. The run holds no more lines than the buffer keeps, so this bounds only how long its
 * characters hold the page's main thread in one parse.
 */
export const KEPT_RUN_WRITE = 256 * 1024

export interface PacerOptions {
  /** Called after each piece has been parsed. */
  onParsed?: () => void
  limit?: number
  /** Turns a piece of shell output into what the emulator is given (the highlighter). */
  prepare?: (text: string) => string
  /**
   * How many line feeds of plain output, counted from its end, leave the buffer as all of it
   * would; null while the emulator's state does not allow skipping any.
   */
  keepLines?: () => number | null
  /** The emulator's rows: how much of a flood being skipped is drawn ahead of the lines kept. */
  screenLines?: () => number
  /**
   * Puts plain lines ("\n" then lines ended by "\r\n") into the buffer as their parse would, with
   * nothing else waiting in the parser; false, with nothing done, when the emulator cannot.
   */
  writeLines?: (text: string) => boolean
}

interface Piece {
  data: string | Uint8Array
  /** Shell output, given to `prepare` when it is handed. */
  output: boolean
  /** The line feeds of shell output that is printable text only; -1 for anything else. */
  plainLines: number
  /** Resolvers of `whenParsed` waiting for this piece to be parsed or skipped. */
  waiters: (() => void)[]
  settled: boolean
  /** A copy of the screenful a skipped flood has reached (see `preview`). */
  preview?: boolean
}

/** C0 controls but tab, line feed and carriage return, DEL and the C1 controls. */
const CONTROL = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/

function lineFeeds(text: string): number {
  let n = 0
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) n++
  return n
}

function settle(piece: Piece): void {
  if (piece.settled) return
  piece.settled = true
  const waiters = piece.waiters
  piece.waiters = []
  for (const resolve of waiters) resolve()
}

/** A queue that is taken from the front, without moving what is left on every take. */
class Queue<T> {
  private items: T[] = []
  private start = 0
  get length(): number {
    return this.items.length - this.start
  }
  at(i: number): T {
    return this.items[this.start + i]
  }
  push(item: T): void {
    this.items.push(item)
  }
  shift(): T {
    const item = this.items[this.start]
    this.items[this.start++] = undefined as T
    if (this.start === this.items.length) {
      this.items = []
      this.start = 0
    } else if (this.start > 1024 && this.start * 2 > this.items.length) {
      this.items = this.items.slice(this.start)
      this.start = 0
    }
    return item
  }
  drain(): T[] {
    const rest = this.items.slice(this.start)
    this.items = []
    this.start = 0
    return rest
  }
}

export class OutputPacer {
  /** Characters (or bytes) parsed so far, for diagnostics. */
  parsedLength = 0
  /** Characters of plain output skipped so far, for diagnostics. */
  skippedLength = 0
  /** Screenfuls of a flood drawn ahead of the lines kept, for diagnostics. */
  previews = 0
  /** Handed to the emulator and not yet parsed, in write order (the emulator parses in order). */
  private readonly handed = new Queue<Piece>()
  private unparsed = 0
  /** Handed pieces not yet parsed that are not plain output: their effect on the state is unknown. */
  private unparsedOther = 0
  private readonly held = new Queue<Piece>()
  /** The line feeds of the plain pieces at the head of `held`, and whether they reach its end. */
  private runLines = 0
  private runOpen = true
  /** Whether lines at the head of that run were skipped: it is the kept run of a flood. */
  private runSkipped = false
  /** Characters of held pieces already settled, under PLAIN_EARLY_CREDIT. */
  private earlyCredit = 0
  private skippedAtRelease = 0
  /** Pieces held so far, and at the last hand-over: whether more came meanwhile. */
  private heldCount = 0
  private heldAtRelease = 0
  private releaseLater: ReturnType<typeof setTimeout> | null = null
  private pauseLater: ReturnType<typeof setTimeout> | null = null
  /** Runs for PREVIEW_GAP_MS after a screenful drawn ahead is parsed; the next waits for it. */
  private previewGap: ReturnType<typeof setTimeout> | null = null
  private previewWanted = false
  private last: Piece | null = null
  private stopped = false
  private readonly onParsed: () => void
  private readonly limit: number
  private readonly prepare: (text: string) => string
  private readonly keepLines: () => number | null
  private readonly screenLines: () => number
  private readonly writeLines: (text: string) => boolean

  constructor(
    private readonly write: EmulatorWrite,
    options: PacerOptions = {},
  ) {
    this.onParsed = options.onParsed ?? (() => {})
    this.limit = options.limit ?? UNPARSED_LIMIT
    this.prepare = options.prepare ?? ((text) => text)
    this.keepLines = options.keepLines ?? (() => null)
    this.screenLines = options.screenLines ?? (() => 0)
    this.writeLines = options.writeLines ?? (() => false)
  }

  /** Writes data as it is: the view's notices, a transfer's bytes. */
  push(data: string | Uint8Array): void {
    if (data.length) this.enqueue({ data, output: false, plainLines: -1, waiters: [], settled: false })
  }

  /** Writes shell output, through `prepare`; plain text may be skipped while a flood waits. */
  pushOutput(text: string): void {
    if (!text.length) return
    const control = text.search(CONTROL)
    if (control < 0) {
      this.enqueue({ data: text, output: true, plainLines: lineFeeds(text), waiters: [], settled: false })
      return
    }
    // The piece that ends a flood (the last lines, then the prompt's sequences) would close the held
    // run with its lines still in it, and each would be parsed. Its whole lines ahead of the first
    // control go to the run instead, where they may be skipped like the lines before them.
    if (control > 0 && this.runOpen && (this.held.length || this.unparsed >= PLAIN_HAND_AHEAD)) {
      const lf = text.lastIndexOf('\n', control - 1)
      if (lf >= 0) {
        const head = text.slice(0, lf + 1)
        // the rest comes right behind it: a screenful drawn ahead now would only hold up the run
        this.enqueue({ data: head, output: true, plainLines: lineFeeds(head), waiters: [], settled: false }, false)
        text = text.slice(lf + 1)
      }
    }
    this.enqueue({ data: text, output: true, plainLines: -1, waiters: [], settled: false })
  }

  /** What is written but not yet parsed plus what is held; for tests and diagnostics. */
  backlog(): number {
    let n = this.unparsed
    for (let i = 0; i < this.held.length; i++) n += this.held.at(i).data.length
    return n
  }

  /**
   * Resolves once everything pushed so far has been parsed or skipped (at once when it has), or
   * when the pacer stops: a closed view never keeps the back end waiting for its credit.
   */
  whenParsed(): Promise<void> | undefined {
    const last = this.last
    if (this.stopped || !last || last.settled) return undefined
    return new Promise((resolve) => last.waiters.push(resolve))
  }

  /** Drops what is held; later pushes are ignored. */
  stop(): void {
    if (this.stopped) return
    this.stopped = true
    if (this.pauseLater) clearTimeout(this.pauseLater)
    this.pauseLater = null
    if (this.previewGap) clearTimeout(this.previewGap)
    this.previewGap = null
    for (let i = 0; i < this.handed.length; i++) settle(this.handed.at(i))
    for (const piece of this.held.drain()) settle(piece)
    this.runLines = 0
    this.runOpen = true
    this.runSkipped = false
    this.earlyCredit = 0
  }

  /** Without `goesOn` the piece leaves a pause awaited to the piece that follows it at once. */
  private enqueue(piece: Piece, goesOn = true): void {
    if (this.stopped) return
    this.last = piece
    if (!this.held.length && this.unparsed < this.handAhead(piece)) {
      this.hand(piece)
      return
    }
    if (piece.plainLines < 0 && this.runOpen && this.held.length) {
      // The run ends here: cut it to the lines kept now, while it still reaches the end of `held`;
      // once closed it would be handed whole, with the slack a cut waits for.
      this.skipPlain(true)
    }
    this.held.push(piece)
    this.heldCount++
    if (piece.plainLines < 0) {
      this.runOpen = false
    } else if (this.runOpen) {
      this.runLines += piece.plainLines
      if (this.skipPlain() && this.earlyCredit + piece.data.length <= PLAIN_EARLY_CREDIT) {
        this.earlyCredit += piece.data.length
        settle(piece)
      }
    }
    if (goesOn) this.floodGoesOn()
  }

  private handAhead(piece: Piece): number {
    return piece.plainLines >= 0 ? PLAIN_HAND_AHEAD : this.limit
  }

  /**
   * Keeps of the plain output at the head of `held` only its last `keepLines` line feeds and what
   * follows them; unless `exact`, only once the run is well over them. Runs only when the parser
   * has nothing but plain output left: its state when it reaches the held pieces is then the state
   * it is in now. Says whether the run may be skipped.
   */
  private skipPlain(exact = false): boolean {
    if (this.unparsedOther) return false
    const keep = this.keepLines()
    if (keep === null || keep < 1) return false
    // while more comes, worth a look only once well over the lines kept wait; before the run is
    // handed on, every line over them is one the parser need not draw
    if (this.runLines < (exact ? keep + 1 : keep + Math.max(keep >> 2, 256))) return true
    // the run reaches the end of `held`: find the piece holding the line feed the kept part starts at
    let tail = 0
    let i = this.held.length - 1
    while (i > 0 && tail + this.held.at(i).plainLines < keep) tail += this.held.at(i--).plainLines
    const cut = this.held.at(i)
    const text = cut.data as string
    let at = text.length
    for (let need = keep - tail; need > 0; need--) at = text.lastIndexOf('\n', at - 1)
    if (at < 0) return true
    for (let j = 0; j < i; j++) {
      const skipped = this.held.shift()
      this.skippedLength += skipped.data.length
      if (skipped.settled) this.earlyCredit -= skipped.data.length
      settle(skipped)
    }
    this.skippedLength += at
    if (cut.settled) this.earlyCredit -= at
    cut.data = text.slice(at)
    cut.plainLines = keep - tail
    this.runLines = keep
    this.runSkipped = true
    return true
  }

  /** Writes the pieces, each as `prepare` makes it, in one call: the emulator parses them at once. */
  private hand(...pieces: Piece[]): void {
    const parts = pieces.map((piece) => (piece.output ? this.prepare(piece.data as string) : piece.data))
    const data = parts.length === 1 ? parts[0] : (parts as string[]).join('')
    let other = 0
    for (const piece of pieces) {
      if (piece.plainLines < 0) other++
      this.handed.push(piece)
    }
    this.unparsed += data.length
    this.unparsedOther += other
    const previewed = pieces.some((piece) => piece.preview)
    this.write(data, () => {
      for (let i = 0; i < pieces.length; i++) this.handed.shift()
      this.unparsed -= data.length
      this.unparsedOther -= other
      this.parsedLength += data.length
      if (this.stopped) return
      if (previewed) this.startPreviewGap()
      this.onParsed()
      // While a flood is being skipped or still coming, the page first takes what has come
      // meanwhile (and skips it) before the parser is given more: parsing lines that the next
      // piece pushes out of the scroll-back would only delay it.
      const flooding =
        this.skippedLength !== this.skippedAtRelease || (this.heldCount !== this.heldAtRelease && this.previewable())
      if (flooding && this.held.length && this.held.at(0).plainLines >= 0) {
        this.skippedAtRelease = this.skippedLength
        this.heldAtRelease = this.heldCount
        if (!this.releaseLater) this.releaseLater = setTimeout(() => {
          this.releaseLater = null
          if (this.stopped) return
          // Still coming, with a whole kept run held: the lines at its head are the next to be
          // skipped, so for now only the screenful the flood has reached is drawn.
          if (this.heldCount !== this.heldAtRelease && !this.unparsed && this.previewable()) this.drawAhead()
          else this.releaseOrAwaitPause()
        })
      } else if (!this.releaseLater && !this.pauseLater) {
        this.releaseOrAwaitPause()
      }
      for (const piece of pieces) settle(piece)
    })
  }

  /**
   * Hands on what is held, unless it is a whole kept run whose credit has gone back: the back end is
   * then free to send the rest of the flood, and a gap between its pieces is no pause yet. Parsed
   * in such a gap, the run would be pushed out of the buffer by the pieces after it and parsed again
   * once they end, holding the page meanwhile (a key pressed then waits for that parse).
   */
  private releaseOrAwaitPause(): void {
    if (this.unparsed || !this.previewable() || !this.last?.settled) {
      this.release()
      return
    }
    if (this.pauseLater) return
    this.pauseLater = setTimeout(() => {
      this.pauseLater = null
      if (!this.stopped) this.release()
    }, FLOOD_PAUSE_MS)
  }

  /** A piece came while a kept run waited for the flood to pause: the flood goes on. */
  private floodGoesOn(): void {
    if (!this.pauseLater) return
    this.stopAwaitingPause()
    if (!this.unparsed && this.previewable()) this.drawAhead()
    else this.release()
  }

  /** The pause awaited did not come: what was skipped and held so far counts as seen. */
  private stopAwaitingPause(): void {
    if (this.pauseLater) clearTimeout(this.pauseLater)
    this.pauseLater = null
    this.skippedAtRelease = this.skippedLength
    this.heldAtRelease = this.heldCount
  }

  /**
   * Draws the screenful the flood has reached, or once the gap after the last one ends; meanwhile
   * a pause is awaited as after any piece of the flood.
   */
  private drawAhead(): void {
    if (!this.previewGap) {
      this.preview()
      return
    }
    this.previewWanted = true
    this.releaseOrAwaitPause()
  }

  private startPreviewGap(): void {
    if (this.previewGap) clearTimeout(this.previewGap)
    this.previewGap = setTimeout(() => {
      this.previewGap = null
      if (!this.previewWanted) return
      this.previewWanted = false
      // still a whole kept run waiting for a pause, with the parser idle: the flood goes on
      if (this.stopped || this.unparsed || !this.previewable() || !this.pauseLater) return
      this.stopAwaitingPause()
      this.preview()
    }, PREVIEW_GAP_MS)
  }

  /**
   * Whether the held output is one plain run of at least the lines kept, with the emulator's state
   * allowing a skip: the head of that run is what the next cut drops.
   */
  private previewable(): boolean {
    if (this.unparsedOther || !this.runOpen || this.screenLines() < 1) return false
    const keep = this.keepLines()
    return keep !== null && keep >= 1 && this.runLines >= keep
  }

  /**
   * Hands the emulator a copy of the last screenful of the held run, which stays held whole. Once
   * the run is parsed after it, its lines push the copy out of the buffer, as they push out every
   * line before them.
   */
  private preview(): void {
    const screen = this.screenLines()
    const parts: string[] = []
    let need = screen + 1
    for (let i = this.held.length - 1; i >= 0 && need > 0; i--) {
      const text = this.held.at(i).data as string
      let at = text.length
      while (need > 0 && at > 0) {
        const lf = text.lastIndexOf('\n', at - 1)
        if (lf < 0) {
          at = 0
          break
        }
        at = lf
        need--
      }
      parts.push(at ? text.slice(at) : text)
    }
    parts.reverse()
    const text = parts.join('')
    this.previews++
    this.hand({ data: text, output: true, plainLines: screen + 1 - need, waiters: [], settled: true, preview: true })
  }

  /** Takes the piece at the head of `held`, keeping the count of the run after it. */
  private takeHeld(): Piece {
    const next = this.held.shift()
    if (next.settled) this.earlyCredit -= next.data.length
    if (next.plainLines >= 0) {
      this.runLines -= next.plainLines
    } else {
      // the plain run after it, if any, now starts the queue
      this.runLines = 0
      this.runSkipped = false
      let i = 0
      while (i < this.held.length && this.held.at(i).plainLines >= 0) this.runLines += this.held.at(i++).plainLines
      this.runOpen = i === this.held.length
    }
    return next
  }

  /**
   * Writes the whole lines at the head of a kept run straight into the buffer when the emulator
   * can do that exactly as their parse would: parsed, a full scroll-back of them held the prompt
   * behind them. Returns the pieces left for the parser: the text after the last line feed and
   * what follows the run. Text the highlighter would change is parsed, as it is; it goes on as
   * prepared so it is not highlighted twice.
   */
  private writeKeptLines(group: Piece[]): Piece[] {
    let last = -1
    for (let i = 0; i < group.length && group[i].plainLines >= 0; i++) if (group[i].plainLines > 0) last = i
    if (last < 0) return group
    const texts: string[] = []
    let changed = false
    for (let i = 0; i <= last; i++) {
      const piece = group[i]
      if (piece.output) {
        const text = piece.data as string
        piece.data = this.prepare(text)
        piece.output = false
        if (piece.data !== text) changed = true
      }
      texts.push(piece.data as string)
    }
    if (changed) return group
    const cut = texts[last].lastIndexOf('\n') + 1
    const tail = texts[last].slice(cut)
    texts[last] = texts[last].slice(0, cut)
    const lines = texts.join('')
    if (!this.writeLines(lines)) return group
    this.parsedLength += lines.length
    for (let i = 0; i < last; i++) settle(group[i])
    const lastPiece = group[last]
    lastPiece.data = tail
    lastPiece.plainLines = 0
    const rest = group.slice(tail ? last : last + 1)
    if (!tail) settle(lastPiece)
    this.onParsed()
    return rest
  }

  private release(): void {
    // A paused flood's held run can be up to a quarter longer than the lines kept (the cuts above
    // wait for that much); it is cut to them before any of it is parsed.
    if (this.runSkipped && this.runOpen && this.held.length && this.held.at(0).plainLines >= 0) this.skipPlain(true)
    while (this.held.length && this.unparsed < this.handAhead(this.held.at(0))) {
      // A flood's kept run goes to the parser in one write, with the text held after it (the
      // prompt): the emulator parses one write whole but yields to a render between writes once a
      // slice of its time is used, so in pieces the prompt would wait behind a render per piece.
      const keptRun = this.runSkipped && this.held.at(0).plainLines >= 0
      const group = [this.takeHeld()]
      let size = group[0].data.length
      while (keptRun && this.held.length) {
        const next = this.held.at(0)
        // a plain run after the prompt is a new one, which may still be skipped
        if (typeof next.data !== 'string' || (next.plainLines >= 0 && !this.runSkipped)) break
        if (size + next.data.length > KEPT_RUN_WRITE) break
        size += next.data.length
        group.push(this.takeHeld())
      }
      const rest = keptRun && !this.unparsed ? this.writeKeptLines(group) : group
      if (rest.length) this.hand(...rest)
    }
    if (!this.held.length) {
      this.runLines = 0
      this.runOpen = true
      this.runSkipped = false
      this.earlyCredit = 0
    }
  }
}
