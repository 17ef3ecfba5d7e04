import { describe, expect, it, vi } from 'vitest'

vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext']
})
import { Terminal } from '@xterm/xterm'
import { OutputPacer } from './output-pacer'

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

describe('OutputPacer', () => {
  it('writes at once below the limit, holds above it and releases in order as parsing catches up', () => {
    const emu = manualEmulator()
    const parsed = vi.fn()
    const pacer = new OutputPacer(emu.write, parsed, 10)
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
    const pacer = new OutputPacer(emu.write, () => {}, 4)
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
    const pacer = new OutputPacer(emu.write, () => {}, 2)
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
})
