import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext']
})
import { Terminal } from '@xterm/xterm'
import { FLOOD_PAUSE_MS, KEPT_RUN_WRITE, OutputPacer, PLAIN_EARLY_CREDIT, PLAIN_HAND_AHEAD, PREVIEW_GAP_MS } from './output-pacer'
import { plainLinesToKeep } from './plain-skip'
import { writePlainLines } from './line-write'

/** An emulator stand-in that parses only when told to. */
function manualEmulator() {
  const waiting: { data: string | Uint8Array; parsed: () => void }[] = []
  const written: string[] = []
  return {
    written,
    unparsed: () => waiting.reduce((n, w) => n + w.data.length, 0),
    write: (data: string | Uint8Array, parsed: () => void) => {
      written.push(typeof data === 'string' ? data : `<${data.length} bytes>`)
      waiting.push({ data, parsed })
    },
    parseOne: () => waiting.shift()?.parsed(),
  }
}

/** Parses everything, waiting out the pauses the pacer takes while it skips a flood. */
async function parseAll(emu: ReturnType<typeof manualEmulator>, pacer: OutputPacer): Promise<void> {
  for (;;) {
    while (emu.unparsed()) emu.parseOne()
    if (!pacer.backlog()) return
    await new Promise((resolve) => setTimeout(resolve, 5))
  }
}

describe('OutputPacer', () => {
  it('writes at once below the limit, holds above it and releases in order as parsing catches up', () => {
    const emu = manualEmulator()
    const parsed = vi.fn()
    const pacer = new OutputPacer(emu.write, { onParsed: parsed, limit: 10 })
    pacer.push('aaaa')
    pacer.push('bbbbbb')
    expect(emu.written).toEqual(['aaaa', 'bbbbbb'])
    pacer.push('cc')
    pacer.push(new Uint8Array(3))
    pacer.push('')
    pacer.push('d')
    expect(emu.written).toEqual(['aaaa', 'bbbbbb'])
    expect(pacer.backlog()).toBe(16)

    emu.parseOne()
    expect(emu.written).toEqual(['aaaa', 'bbbbbb', 'cc', '<3 bytes>'])
    expect(emu.unparsed()).toBeLessThanOrEqual(11)
    // a later push queues behind what is held, never ahead of it
    pacer.push('e')
    emu.parseOne()
    emu.parseOne()
    emu.parseOne()
    emu.parseOne()
    emu.parseOne()
    expect(emu.written).toEqual(['aaaa', 'bbbbbb', 'cc', '<3 bytes>', 'd', 'e'])
    emu.parseOne()
    expect(pacer.backlog()).toBe(0)
    expect(parsed).toHaveBeenCalledTimes(6)
  })

  it('whenParsed settles once everything pushed before it was parsed, held pieces included', async () => {
    const emu = manualEmulator()
    const pacer = new OutputPacer(emu.write, { limit: 4 })
    expect(pacer.whenParsed()).toBeUndefined()
    const done: string[] = []
    pacer.push('aaaa')
    void pacer.whenParsed()!.then(() => done.push('first'))
    pacer.push('bb')
    pacer.push('cc')
    void pacer.whenParsed()!.then(() => done.push('second'))
    emu.parseOne()
    await Promise.resolve()
    expect(done).toEqual(['first'])
    emu.parseOne()
    await Promise.resolve()
    expect(done).toEqual(['first'])
    emu.parseOne()
    await Promise.resolve()
    expect(done).toEqual(['first', 'second'])
    expect(pacer.whenParsed()).toBeUndefined()
    // stopping settles every wait, so nothing stays owed to the back end
    pacer.push('dd')
    const owed = pacer.whenParsed()!
    pacer.stop()
    await owed
  })

  it('stop drops what is held and ignores what comes later', () => {
    const emu = manualEmulator()
    const pacer = new OutputPacer(emu.write, { limit: 2 })
    pacer.push('xx')
    pacer.push('held')
    pacer.stop()
    pacer.push('late')
    emu.parseOne()
    expect(emu.written).toEqual(['xx'])
    expect(pacer.backlog()).toBe(0)
  })

  it('a flood larger than the emulator keeps unparsed reaches the buffer whole', async () => {
    const term = new Terminal({ cols: 80, rows: 24, scrollback: 100, allowProposedApi: true })
    const pacer = new OutputPacer((data, parsed) => term.write(data, parsed))
    // 60 MB of output in the 64 KiB pieces the back end sends; the emulator alone drops the tail
    // once 50 MB are waiting unparsed
    const line = 'x'.repeat(1022) + '\r\n'
    const piece = line.repeat(64)
    for (let i = 0; i < 920; i++) pacer.push(piece)
    pacer.push('the end\r\n')
    await vi.waitFor(() => expect(pacer.backlog()).toBe(0), { timeout: 60000, interval: 50 })
    const buf = term.buffer.active
    expect(buf.getLine(buf.baseY + buf.cursorY - 1)?.translateToString(true)).toBe('the end')
    term.dispose()
  }, 90000)

  it('plain output waiting behind a busy parser keeps only its last lines, and their credit comes back at once', async () => {
    const emu = manualEmulator()
    const pacer = new OutputPacer(emu.write, { keepLines: () => 300 })
    const line = (i: number) => `line ${i}\r\n`
    let text = ''
    for (let i = 0; i < 20000; i++) text += line(i)
    // the back end's pieces: a few lines more than the parser is given ahead, then the flood
    const pieces = text.match(/(?:[^\n]*\n){1,400}/g)!
    const settled: number[] = []
    pieces.forEach((piece, n) => {
      pacer.pushOutput(piece)
      const owed = pacer.whenParsed()
      if (owed) void owed.then(() => settled.push(n))
      else settled.push(n)
    })
    await Promise.resolve()
    // everything but the kept tail was answered without the parser having parsed a thing
    expect(emu.unparsed()).toBeLessThan(PLAIN_HAND_AHEAD + 400 * 12)
    expect(settled.length).toBeGreaterThan(pieces.length - 10)
    expect(pacer.skippedLength).toBeGreaterThan(0)
    await parseAll(emu, pacer)
    await Promise.resolve()
    expect(settled.length).toBe(pieces.length)
    const out = emu.written.join('')
    // what reached the parser: the head it was given at once, then the last 300 lines whole
    // 300 line feeds: the one that ends line 19700, and the 299 lines after it
    expect(out.endsWith('\n' + text.slice(text.indexOf(line(19701))))).toBe(true)
    expect(out.includes(line(19700))).toBe(false)
    expect(out.length + pacer.skippedLength).toBe(text.length)
  })

  it('once a skipped flood pauses, the parser is given exactly the lines kept of it, never the slack a cut waits for', async () => {
    const keep = 1000
    const line = (i: number) => `line ${i}\r\n`
    // a first piece of `head` lines, then one of `over`: a cut waits until 256 more than the kept
    // lines are held, so over fewer than that the run is not cut again while more may come
    const cases = [
      { name: 'lines over the kept ones after a cut', head: 2000, over: 200, cut: true },
      { name: 'one line over', head: 2000, over: 1, cut: true },
      { name: 'as many over as a cut lets wait', head: 2000, over: 255, cut: true },
      { name: 'exactly the lines kept', head: 2000, over: 0, cut: true },
      { name: 'a run never cut is written whole', head: 1100, over: 150, cut: false },
    ]
    for (const c of cases) {
      const emu = manualEmulator()
      const pacer = new OutputPacer(emu.write, { keepLines: () => keep })
      // the parser busy with more than it is given ahead, so the lines after it wait
      const first = 'y\r\n'.repeat(PLAIN_HAND_AHEAD)
      pacer.pushOutput(first)
      let head = ''
      let over = ''
      for (let i = 0; i < c.head; i++) head += line(i)
      for (let i = c.head; i < c.head + c.over; i++) over += line(i)
      const text = head + over
      pacer.pushOutput(head)
      pacer.pushOutput(over)
      expect(pacer.skippedLength > 0, c.name).toBe(c.cut)
      await parseAll(emu, pacer)
      const out = emu.written.join('')
      expect(out.startsWith(first), c.name).toBe(true)
      const drawn = out.slice(first.length)
      expect(drawn.length + pacer.skippedLength, c.name).toBe(text.length)
      // cut: `keep` line feeds, the one that ends the line before the kept ones and those whole
      const total = c.head + c.over
      expect(drawn, c.name).toBe(c.cut ? '\n' + text.slice(text.indexOf(line(total - keep + 1))) : text)
    }
  })

  it('the piece that ends a flood, its last lines and then the prompt, leaves no line of the held run parsed beyond the lines kept', async () => {
    const keep = 1000
    const line = (i: number) => `line ${i}\r\n`
    const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => line(from + i)).join('')
    const prompt = '\x1b[?2004h$ '
    // `held`: lines of the flood waiting when the closing piece comes; `tail`: its lines before the
    // prompt; `split`: whether those lines go to the run. 1100 held lines are over the lines kept
    // but under what a cut waits for while more may come: only the closing cut takes the slack.
    const cases = [
      { name: 'a cut run, then lines and the prompt', held: 3000, tail: 400, prefix: '', split: true },
      { name: 'a run never cut, within the slack', held: 1100, tail: 50, prefix: '', split: true },
      { name: 'the prompt right after the run', held: 3000, tail: 0, prefix: '', split: false },
      { name: 'the closing lines alone over the lines kept', held: 10, tail: 2500, prefix: '', split: true },
      { name: 'half a line before the prompt stays with it', held: 3000, tail: 20, prefix: '^C', split: true },
      { name: 'a run shorter than the lines kept is written whole', held: 300, tail: 300, prefix: '', split: true },
    ]
    for (const c of cases) {
      const emu = manualEmulator()
      const pacer = new OutputPacer(emu.write, { keepLines: () => keep })
      // the parser busy with more than it is given ahead, so the flood after it waits
      const first = 'y\r\n'.repeat(PLAIN_HAND_AHEAD)
      pacer.pushOutput(first)
      const held = lines(0, c.held)
      const tail = lines(c.held, c.held + c.tail)
      const rest = c.prefix + prompt
      pacer.pushOutput(held)
      pacer.pushOutput(tail + rest)
      await parseAll(emu, pacer)
      const total = c.held + c.tail
      const flood = held + tail
      // as each byte written: the lines kept (the line feed before them and those whole), then the rest
      const kept = total > keep ? '\n' + flood.slice(flood.indexOf(line(total - keep + 1))) : flood
      const out = emu.written.join('')
      expect(out.length + pacer.skippedLength, c.name).toBe(first.length + flood.length + rest.length)
      expect(out, c.name).toBe(first + kept + rest)
      // every piece handed exactly once: the parser is never given a line it was given already
      expect(pacer.parsedLength, c.name).toBe(out.length)
      // a cut run goes to the parser in one write with the prompt after it; a run never cut keeps
      // the pieces it came in, the prompt's own last
      expect(emu.written.at(-1), c.name).toBe(total > keep ? kept + rest : c.split ? rest : tail + rest)
    }
  })

  it('a cut run goes to the parser in one write with the text held after it, within a bound', async () => {
    const keep = 1000
    const line = (i: number, width: number) => `${i} ${'x'.repeat(width)}\r\n`
    const lines = (from: number, to: number, width: number) => Array.from({ length: to - from }, (_, i) => line(from + i, width)).join('')
    const prompt = '\x1b[?2004h$ '
    const bytes = new Uint8Array(3)
    const next = lines(5000, 5010, 1)
    // `after`: what is pushed behind the flood (a string through pushOutput, `notice` through push);
    // `tail`: the writes expected after the one holding the kept run and the prompt
    const cases: { name: string; width: number; after: (string | Uint8Array)[]; notice?: string; tail: string[] }[] = [
      { name: 'short lines and the prompt', width: 1, after: [prompt], tail: [] },
      { name: 'the prompt, then a notice', width: 1, after: [prompt], notice: '\r\nnotice\r\n', tail: [] },
      { name: 'bytes after the prompt go on their own', width: 1, after: [prompt, bytes], tail: ['<3 bytes>'] },
      { name: 'a plain run after the prompt is a run of its own', width: 1, after: [prompt, next], tail: [next] },
      { name: 'lines too long for one write', width: 600, after: [prompt], tail: [] },
    ]
    for (const c of cases) {
      const emu = manualEmulator()
      const pacer = new OutputPacer(emu.write, { keepLines: () => keep })
      // the parser busy with more than it is given ahead, so the flood after it waits
      const first = 'y\r\n'.repeat(PLAIN_HAND_AHEAD)
      pacer.pushOutput(first)
      const flood = lines(0, 3000, c.width)
      // in the back end's pieces of a hundred lines
      for (const piece of flood.match(/(?:[^\n]*\n){1,100}/g)!) pacer.pushOutput(piece)
      for (const a of c.after) {
        if (typeof a === 'string') pacer.pushOutput(a)
        else pacer.push(a)
      }
      if (c.notice) pacer.push(c.notice)
      await parseAll(emu, pacer)
      const kept = '\n' + flood.slice(flood.indexOf(line(3000 - keep + 1, c.width)))
      const run = emu.written.slice(1, emu.written.length - c.tail.length)
      expect(emu.written[0], c.name).toBe(first)
      expect(emu.written.slice(emu.written.length - c.tail.length), c.name).toEqual(c.tail)
      expect(run.join(''), c.name).toBe(kept + prompt + (c.notice ?? ''))
      if (kept.length + prompt.length <= KEPT_RUN_WRITE) {
        expect(run.length, c.name).toBe(1)
      } else {
        // whole pieces, each write as full as the bound lets it be
        for (const [k, w] of run.entries()) {
          expect(w.length, `${c.name}, write ${k}`).toBeLessThanOrEqual(KEPT_RUN_WRITE)
          if (k + 1 < run.length) expect(w.length + 101 * (c.width + 7), `${c.name}, write ${k}`).toBeGreaterThan(KEPT_RUN_WRITE)
        }
      }
      expect(pacer.skippedLength, c.name).toBe(flood.length - kept.length)
    }
  })

  it('a cut run goes straight into the buffer up to its last line feed, unless highlighted or refused', async () => {
    const keep = 1000
    const line = (i: number) => `${i} x\r\n`
    const flood = Array.from({ length: 3000 }, (_, i) => line(i)).join('')
    const kept = '\n' + flood.slice(flood.indexOf(line(3000 - keep + 1)))
    const prompt = '\x1b[?2004h$ '
    const mark = (text: string) => text.replace(/7 x/g, '<7 x>')
    // `half`: a last plain piece ending inside a line; `takes`: whether the emulator takes the lines
    // it is offered (`lines`); `parsed`: what the parser is given after the first piece
    const cases: { name: string; half?: string; highlight?: boolean; takes: boolean; lines?: string; parsed: string }[] = [
      { name: 'lines the emulator takes', takes: true, lines: kept, parsed: prompt },
      { name: 'half a line before the prompt', half: 'half', takes: true, lines: kept, parsed: 'half' + prompt },
      { name: 'lines the emulator refuses', takes: false, lines: kept, parsed: kept + prompt },
      { name: 'lines the highlighter changes', highlight: true, takes: true, parsed: mark(kept) + prompt },
    ]
    for (const c of cases) {
      const emu = manualEmulator()
      const offered: string[] = []
      const pacer = new OutputPacer(emu.write, {
        keepLines: () => keep,
        prepare: c.highlight ? mark : undefined,
        writeLines: (text) => offered.push(text) > 0 && c.takes,
      })
      const first = 'y\r\n'.repeat(PLAIN_HAND_AHEAD)
      pacer.pushOutput(first)
      for (const piece of flood.match(/(?:[^\n]*\n){1,100}/g)!) pacer.pushOutput(piece)
      if (c.half) pacer.pushOutput(c.half)
      pacer.pushOutput(prompt)
      await parseAll(emu, pacer)
      expect(offered, c.name).toEqual(c.lines ? [c.lines] : [])
      // highlighted once, in one write with the prompt
      expect(emu.written.slice(1), c.name).toEqual([c.parsed])
      expect(pacer.whenParsed(), c.name).toBeUndefined()
    }
  })

  it('the piece that ends a flood still coming draws no screenful ahead: the kept run and the prompt go at once', async () => {
    vi.useFakeTimers()
    try {
      const keep = 1000
      const line = (i: number) => `line ${i}\r\n`
      const emu = manualEmulator()
      const pacer = new OutputPacer(emu.write, { keepLines: () => keep, screenLines: () => 5 })
      pacer.pushOutput('y\r\n'.repeat(PLAIN_HAND_AHEAD))
      const idle = async (ms: number) => {
        for (let t = 0; t < ms; t++) {
          while (emu.unparsed()) emu.parseOne()
          await vi.advanceTimersByTimeAsync(1)
        }
      }
      let text = ''
      for (let k = 0; k < 6; k++) {
        let piece = ''
        for (let i = 0; i < 1100; i++) piece += line(k * 1100 + i)
        text += piece
        pacer.pushOutput(piece)
        await idle(5)
      }
      // the flood waits for a pause with its kept run held; then its last lines and the prompt
      expect(pacer.backlog()).toBeGreaterThan(0)
      const previews = pacer.previews
      const writes = emu.written.length
      let last = ''
      for (let i = 6600; i < 6620; i++) last += line(i)
      text += last
      const prompt = '^C\r\n\x1b[?2004h$ '
      pacer.pushOutput(last + prompt)
      await idle(2)
      expect(pacer.backlog()).toBe(0)
      expect(pacer.previews).toBe(previews)
      // "^C" ends the last line of the flood, which the run takes up to the prompt's sequences
      const flood = text + '^C\r\n'
      const kept = '\n' + flood.slice(flood.indexOf(line(6621 - keep + 1)))
      expect(emu.written.slice(writes)).toEqual([kept + '\x1b[?2004h$ '])
    } finally {
      vi.useRealTimers()
    }
  })

  it('output with a control sequence that finds the parser idle is handed as it came, in one piece', () => {
    const emu = manualEmulator()
    const pacer = new OutputPacer(emu.write, { keepLines: () => 10 })
    const piece = 'y\r\n'.repeat(50) + '\x1b[?2004h$ '
    pacer.pushOutput(piece)
    expect(emu.written).toEqual([piece])
    expect(pacer.skippedLength).toBe(0)
  })

  it('held plain output counts as consumed early only up to a bound, so long lines still wait for the parser', async () => {
    const emu = manualEmulator()
    const pacer = new OutputPacer(emu.write, { keepLines: () => 3000 })
    const piece = ('x'.repeat(1022) + '\r\n').repeat(64)
    let owed = 0
    for (let i = 0; i < 40; i++) {
      pacer.pushOutput(piece)
      if (pacer.whenParsed()) owed++
    }
    // 2.5 MiB of lines that may all stay in the buffer: nothing skipped, and beyond the bound owed
    expect(pacer.skippedLength).toBe(0)
    const early = 40 - owed
    expect(early * piece.length).toBeLessThanOrEqual(PLAIN_EARLY_CREDIT)
    expect((early + 1) * piece.length).toBeGreaterThan(PLAIN_EARLY_CREDIT)
    while (emu.unparsed()) emu.parseOne()
    expect(emu.written.join('')).toBe(piece.repeat(40))
  })

  it('while a flood keeps coming, a whole kept run waits and only the screenful it reached is drawn', async () => {
    const lines = (name: string, n: number) => Array.from({ length: n }, (_, i) => `${name}${i}\r\n`).join('')
    const head = lines('h', 10000)
    const kept = lines('a', 200)
    const more = lines('b', 3)
    // keeping 100 lines, the 200 held are a whole kept run; keeping 300, they are all still needed
    const cases = [
      { keep: 100, written: [head, '\na198\r\na199\r\n' + more, kept, more], previews: 1 },
      { keep: 300, written: [head, kept, more], previews: 0 },
    ]
    for (const c of cases) {
      const emu = manualEmulator()
      const next = [more]
      const pacer: OutputPacer = new OutputPacer(emu.write, {
        keepLines: () => c.keep,
        screenLines: () => 5,
        // the next piece comes once the pacer has seen the parse end, before it hands on more
        onParsed: () => queueMicrotask(() => next.length && pacer.pushOutput(next.shift()!)),
      })
      pacer.pushOutput(head)
      pacer.pushOutput(kept)
      emu.parseOne()
      await parseAll(emu, pacer)
      expect(emu.written, `keeping ${c.keep}`).toEqual(c.written)
      expect(pacer.previews, `keeping ${c.keep}`).toBe(c.previews)
      expect(pacer.skippedLength).toBe(0)
    }
  })

  it('a flood still coming draws a screenful at most once a gap, and its end is handed on at once however far into the gap', async () => {
    vi.useFakeTimers()
    try {
      const keep = 1000
      const line = (i: number) => `line ${i}\r\n`
      const prompt = '^C\r\n\x1b[?2004h$ '
      for (const into of [0, 5, PREVIEW_GAP_MS >> 1, PREVIEW_GAP_MS - 10]) {
        const emu = manualEmulator()
        const pacer = new OutputPacer(emu.write, { keepLines: () => keep, screenLines: () => 5 })
        pacer.pushOutput('y\r\n'.repeat(PLAIN_HAND_AHEAD))
        // a piece of more lines than are kept every 5 ms, as the back end gathers a flood, the page
        // parsing all it is given as soon as it is
        let n = 0
        let text = ''
        const step = async () => {
          let piece = ''
          for (let i = 0; i < 1100; i++) piece += line(n++)
          text += piece
          pacer.pushOutput(piece)
          for (let t = 0; t < 5; t++) {
            while (emu.unparsed()) emu.parseOne()
            await vi.advanceTimersByTimeAsync(1)
          }
        }
        const flooding = 10 * PREVIEW_GAP_MS
        for (let t = 0; t < flooding; t += 5) await step()
        const drawn = pacer.previews
        expect(drawn, `${into} ms into the gap`).toBeGreaterThanOrEqual(flooding / PREVIEW_GAP_MS - 2)
        expect(drawn, `${into} ms into the gap`).toBeLessThanOrEqual(flooding / PREVIEW_GAP_MS + 1)
        // right after a screenful is parsed, and `into` ms of the flood on, its last piece and the prompt
        while (pacer.previews === drawn) await step()
        const writes = emu.written.length
        for (let t = 0; t < into; t += 5) await step()
        pacer.pushOutput(line(n) + prompt)
        text += line(n++)
        // within the next millisecond, not once the gap is over
        while (emu.unparsed()) emu.parseOne()
        await vi.advanceTimersByTimeAsync(1)
        while (emu.unparsed()) emu.parseOne()
        expect(pacer.backlog(), `${into} ms into the gap`).toBe(0)
        const flood = text + '^C\r\n'
        const kept = '\n' + flood.slice(flood.indexOf(line(n - keep + 2)))
        expect(emu.written.slice(writes).join(''), `${into} ms into the gap`).toBe(kept + '\x1b[?2004h$ ')
      }

      // a flood that pauses right after a screenful is parsed is handed on once the pause is seen
      const emu = manualEmulator()
      const pacer = new OutputPacer(emu.write, { keepLines: () => keep, screenLines: () => 5 })
      pacer.pushOutput('y\r\n'.repeat(PLAIN_HAND_AHEAD))
      let n = 0
      let text = ''
      for (let previews = 0; pacer.previews < 3; ) {
        let piece = ''
        for (let i = 0; i < 1100; i++) piece += line(n++)
        text += piece
        pacer.pushOutput(piece)
        for (let t = 0; t < 5 && pacer.previews === previews; t++) {
          while (emu.unparsed()) emu.parseOne()
          await vi.advanceTimersByTimeAsync(1)
        }
        previews = pacer.previews
      }
      while (emu.unparsed()) emu.parseOne()
      const writes = emu.written.length
      for (let t = 0; t <= FLOOD_PAUSE_MS + 1; t++) {
        while (emu.unparsed()) emu.parseOne()
        await vi.advanceTimersByTimeAsync(1)
      }
      expect(FLOOD_PAUSE_MS + 2).toBeLessThan(PREVIEW_GAP_MS)
      expect(pacer.backlog()).toBe(0)
      expect(emu.written.slice(writes).join('')).toBe('\n' + text.slice(text.indexOf(line(n - keep + 1))))
    } finally {
      vi.useRealTimers()
    }
  })

  it('a flood whose pieces come a few milliseconds apart has its kept run parsed once, after the last; a pause hands it on', async () => {
    vi.useFakeTimers()
    try {
      const keep = 1000
      const line = (i: number) => `line ${i}\r\n`
      const feeds = (s: string) => s.split('\n').length - 1
      const cases = [
        { name: 'pieces 5 ms apart', gap: 5, pauses: false },
        { name: 'pieces just under a pause apart', gap: FLOOD_PAUSE_MS - 1, pauses: false },
        { name: 'pieces a pause apart', gap: FLOOD_PAUSE_MS + 5, pauses: true },
      ]
      for (const c of cases) {
        const emu = manualEmulator()
        const pacer = new OutputPacer(emu.write, { keepLines: () => keep, screenLines: () => 5 })
        // the parser busy with more than it is given ahead, so the flood after it waits
        const first = 'y\r\n'.repeat(PLAIN_HAND_AHEAD)
        pacer.pushOutput(first)
        // the page parses what it was given as soon as it can, for `ms` of the clock
        const idle = async (ms: number) => {
          for (let t = 0; t < ms; t++) {
            while (emu.unparsed()) emu.parseOne()
            await vi.advanceTimersByTimeAsync(1)
          }
        }
        let text = ''
        for (let k = 0; k < 8; k++) {
          let piece = ''
          for (let i = 0; i < 1100; i++) piece += line(k * 1100 + i)
          text += piece
          pacer.pushOutput(piece)
          await idle(c.gap)
          // a pause hands on all that is held; a shorter gap leaves the kept run waiting whole
          expect(pacer.backlog() === 0, `${c.name}, piece ${k}`).toBe(c.pauses)
        }
        await idle(2 * FLOOD_PAUSE_MS)
        expect(pacer.backlog(), c.name).toBe(0)
        const total = 8 * 1100
        const kept = '\n' + text.slice(text.indexOf(line(total - keep + 1)))
        // what was parsed of the flood besides the screenfuls drawn ahead (5 rows and the line above)
        const drawn = emu.written.slice(1).filter((w) => feeds(w) > 6)
        if (c.pauses) {
          expect(drawn.join(''), c.name).toBe(text)
        } else {
          expect(drawn.join(''), c.name).toBe(kept)
          expect(pacer.previews, c.name).toBeGreaterThan(0)
          expect(pacer.skippedLength, c.name).toBe(text.length - kept.length)
        }
      }
    } finally {
      vi.useRealTimers()
    }
  })

  it('a kept run whose credit is still owed is handed on without waiting for a pause', async () => {
    vi.useFakeTimers()
    try {
      const emu = manualEmulator()
      // lines of 1 KiB: the early credit runs out after about as many lines as are kept, before a
      // cut, so a whole kept run waits with its last piece owed
      const pacer = new OutputPacer(emu.write, { keepLines: () => 1000, screenLines: () => 5 })
      pacer.pushOutput('y\r\n'.repeat(PLAIN_HAND_AHEAD))
      const piece = ('x'.repeat(1022) + '\r\n').repeat(64)
      let owed: Promise<void> | undefined
      for (let i = 0; i < 60 && !owed; i++) {
        pacer.pushOutput(piece)
        owed = pacer.whenParsed()
      }
      expect(owed).toBeDefined()
      // the back end waits for this credit: the held lines go to the parser within a tick or two
      let done = false
      void owed!.then(() => (done = true))
      for (let t = 0; t < FLOOD_PAUSE_MS - 5 && !done; t++) {
        while (emu.unparsed()) emu.parseOne()
        await vi.advanceTimersByTimeAsync(1)
      }
      expect(done).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })

  it('a skip never reaches across output that is not plain text, and none happens while the emulator says no', async () => {
    const cases: { name: string; keep: number | null; between: string }[] = [
      { name: 'an escape sequence in the flood', keep: 300, between: '\x1b[31mred\x1b[0m\r\n' },
      { name: 'a bell', keep: 300, between: '\x07' },
      { name: 'a backspace', keep: 300, between: 'ab\bc\r\n' },
      { name: 'a C1 control', keep: 300, between: '\x9b2J' },
      { name: 'the emulator refusing', keep: null, between: '' },
    ]
    for (const c of cases) {
      const emu = manualEmulator()
      const pacer = new OutputPacer(emu.write, { keepLines: () => c.keep })
      const flood = 'y\r\n'.repeat(PLAIN_HAND_AHEAD)
      const between = c.between || 'y\r\n'
      pacer.pushOutput(flood)
      pacer.pushOutput(between)
      pacer.pushOutput(flood)
      pacer.pushOutput(flood)
      await parseAll(emu, pacer)
      const out = emu.written.join('')
      // what came from the first flood may be cut to its last lines; from the sequence on, all of it
      expect(out.endsWith(between + flood + flood), c.name).toBe(true)
      expect(out.length + pacer.skippedLength, c.name).toBe(3 * flood.length + between.length)
      if (c.keep === null) expect(pacer.skippedLength, c.name).toBe(0)
      else expect(out.length - between.length - 2 * flood.length, c.name).toBeGreaterThanOrEqual(1 + 3 * 299)
    }
  })

  describe('a skipped flood leaves the emulator as the whole flood does', () => {
    const flood = (from: number, to: number, width = 1) => {
      let s = ''
      for (let i = from; i < to; i++) s += `${i} ${'x'.repeat(i % width)}\r\n`
      return s
    }
    const cases: {
      name: string
      before: string
      flood: string
      after: string
      skips: boolean
      scrolledBack?: boolean
      joined?: boolean
      /** The kept lines are ones only the parser can write. */
      parsedRun?: boolean
    }[] = [
      { name: 'short lines after a prompt', before: '$ seq\r\n', flood: flood(0, 30000), after: '$ ', skips: true },
      { name: 'lines wider than the screen', before: '', flood: flood(0, 8000, 70), after: 'done', skips: true, parsedRun: true },
      { name: 'tabs, and the cursor at the top', before: '\x1b[H', flood: flood(0, 30000).replace(/ /g, '\t'), after: '', skips: true, parsedRun: true },
      { name: 'half a line before the flood', before: 'half a line', flood: flood(0, 30000), after: '', skips: true },
      { name: 'the alternate screen', before: '\x1b[?1049h', flood: flood(0, 30000), after: '\x1b[?1049l', skips: false },
      { name: 'a scroll region', before: '\x1b[2;4r', flood: flood(0, 30000), after: '\x1b[r', skips: false },
      { name: 'a colour left set', before: '\x1b[31m', flood: flood(0, 30000), after: '\x1b[0m', skips: false },
      { name: 'a view scrolled back', before: flood(0, 40), flood: flood(40, 30000), after: '', skips: false, scrolledBack: true },
      // the flood's last lines and the prompt's sequences in one piece, as a Ctrl+C leaves them
      { name: 'the last lines and a prompt in one piece', before: '$ yes\r\n', flood: flood(0, 30000), after: '^C\r\n\x1b[?2004h$ ', skips: true, joined: true },
    ]
    const internals = (term: Terminal) =>
      (term as unknown as { _core: { _bufferService: { scrollLines(n: number): void } } })._core
    const written = (term: Terminal, data: string) => new Promise<void>((resolve) => term.write(data, resolve))
    const state = (term: Terminal) => {
      const b = term.buffer.active
      const rows: string[] = []
      for (let i = 0; i < b.length; i++) rows.push(b.getLine(i)?.translateToString(false) ?? '')
      return { type: b.type, rows, cursor: [b.cursorX, b.cursorY, b.baseY, b.viewportY] }
    }
    // At once: every piece is pushed while the parser is busy with the first. While parsing: each
    // burst comes right after a parse ends, as a flood that keeps arriving does.
    const arrivals = ['at once', 'while parsing'] as const
    // The emulator parses its queued writes in slices of 12 ms by the wall clock, so on a slow or
    // busy machine one piece's parse may end a slice and the next come behind a timer: a different
    // order of parse ends, timers and pushes than the same flood meets on a fast one. With the
    // clock held still, each run of queued writes is parsed in one slice, and the order is the
    // same on every machine.
    beforeEach(() => {
      vi.spyOn(Date, 'now').mockReturnValue(Date.now())
    })
    afterEach(() => {
      vi.restoreAllMocks()
    })
    for (const c of cases.flatMap((c) => arrivals.map((arrival) => ({ ...c, arrival })))) {
      it(`${c.name}, pushed ${c.arrival}`, async () => {
        const terminal = () => new Terminal({ cols: 40, rows: 6, scrollback: 50, allowProposedApi: true })
        const whole = terminal()
        const paced = terminal()
        await written(whole, c.before)
        await written(paced, c.before)
        if (c.scrolledBack) {
          // what the wheel does; the emulator's own call needs a page that lays out its rows
          for (const t of [whole, paced]) internals(t)._bufferService.scrollLines(-3)
          expect(paced.buffer.active.viewportY).toBeLessThan(paced.buffer.active.baseY)
        }
        // the flood in the back end's pieces, in bursts; the last lines come on their own, fewer
        // than the screen and the scroll-back hold
        const pieces = c.flood.match(/(?:[^\n]*\n){1,300}/g)!
        const last = pieces.pop()!.match(/(?:[^\n]*\n){1,20}/g)!
        pieces.push(...last.slice(0, -1))
        const bursts: string[][] = []
        for (let i = 0; i < pieces.length; i += 20) bursts.push(pieces.slice(i, i + 20))
        bursts.push(c.joined ? [last.at(-1)! + c.after] : [last.at(-1)!, c.after])
        let pacer: OutputPacer
        let linesWritten = 0
        const pushBurst = () => bursts.shift()?.forEach((piece) => pacer.pushOutput(piece))
        pacer = new OutputPacer((data, parsed) => paced.write(data, parsed), {
          keepLines: () => plainLinesToKeep(paced),
          screenLines: () => paced.rows,
          writeLines: (text) => writePlainLines(paced, text) && ++linesWritten > 0,
          // after the pacer has taken the parse's end into account, before it hands on more
          onParsed: () => c.arrival === 'while parsing' && queueMicrotask(pushBurst),
        })
        if (c.arrival === 'at once') while (bursts.length) pushBurst()
        else pushBurst()
        await written(whole, c.flood + c.after)
        await vi.waitFor(() => expect(bursts.length + pacer.backlog()).toBe(0), { timeout: 20000, interval: 20 })
        await written(paced, '')
        expect(state(paced)).toEqual(state(whole))
        expect(pacer.skippedLength > 0, 'skipped').toBe(c.skips)
        // a skipped flood's kept lines go straight into the buffer unless they wrap or hold a tab
        expect(linesWritten > 0, 'lines written').toBe(c.skips && !c.parsedRun)
        // a screenful drawn ahead only where skipping is allowed, and only while the flood comes; here
        // that is its last plain piece, which a flood ending in the prompt's own piece does not have
        expect(pacer.previews > 0, 'previewed').toBe(c.skips && c.arrival === 'while parsing' && !c.joined)
        whole.dispose()
        paced.dispose()
      }, 30000)
    }
  })
})
