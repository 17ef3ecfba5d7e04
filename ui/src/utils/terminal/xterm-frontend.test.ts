import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// jsdom has no canvas; the emulator probes one when its modules load.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext']
})
import { Subject } from 'rxjs'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { HotkeysService } from './hotkeys-service'
import { SshState } from './connection-state'
import { XTermFrontend, confirmMultiLinePaste } from './xterm-frontend'
import { addTerm, getTerm, removeTerm, routeShellRx } from './registry'
import { resetHighlightCache, setHighlight } from './highlight'

/** The transfer layer's pass-through path, as it behaves when no transfer runs. */
const passThrough = (o: { writeToTerminal?: (s: any) => void; sendToServer?: (s: any) => void }) => ({
  processServerOutput: (s: string) => o.writeToTerminal?.(s),
  processTerminalInput: (s: string) => o.sendToServer?.(s),
  processBinaryInput: (s: string) => o.sendToServer?.(s),
  setTerminalColumns: () => {},
})

let sent: ShellMessage[] = []
let stamp = 0

beforeEach(() => {
  sent = []
  setTransport({
    post: async (m) => {
      sent.push(m)
      return { ok: true, value: null }
    },
  })
  setHighlight([])
})

afterEach(() => {
  setTransport(null)
  resetHighlightCache()
})

function frontend(map: Record<string, string[]> = { 'tab-1': ['Alt-1'] }) {
  const hotkeys = new HotkeysService({ load: async () => map, output: new Subject<string>(), now: () => 1000, formFieldFocused: () => false })
  hotkeys.setHotkeys(map)
  const submitted: string[] = []
  const f = new XTermFrontend('0b5c2f0e-6b5e-4a43-9a3e-6a0f7d2d1c11', (c) => submitted.push(c), { hotkeys, transfer: passThrough })
  return { f, submitted }
}

function key(type: string, key: string, code: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) {
  const e = {
    type,
    key,
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
    isTrusted: true,
    timeStamp: ++stamp,
    preventDefault: vi.fn(),
    stopPropagation: vi.fn(),
  }
  return e as unknown as KeyboardEvent & { preventDefault: ReturnType<typeof vi.fn> }
}

const handle = (f: XTermFrontend, e: KeyboardEvent) => (f as unknown as { handleKey(e: KeyboardEvent): boolean }).handleKey(e)
const writes = () => sent.filter((m) => m.cmd === 'terminal_write').map((m) => JSON.parse(m.args).data)

describe('XTermFrontend keys', () => {
  it('a chord never reaches the terminal, nor the key-press that follows it', () => {
    const { f } = frontend()
    expect(handle(f, key('keydown', 'Alt', 'AltLeft', { altKey: true }))).toBe(true)
    const down = key('keydown', '1', 'Digit1', { altKey: true })
    expect(handle(f, down)).toBe(false)
    expect(down.preventDefault).toHaveBeenCalled()
    expect(handle(f, key('keypress', '1', 'Digit1', { altKey: true }))).toBe(false)
    handle(f, key('keyup', '1', 'Digit1', { altKey: true }))
    handle(f, key('keyup', 'Alt', 'AltLeft'))
    expect(handle(f, key('keydown', 'a', 'KeyA'))).toBe(true)
    expect(handle(f, key('keypress', 'a', 'KeyA'))).toBe(true)
  })

  it.each([
    ['Ctrl+/', key('keydown', '/', 'Slash', { ctrlKey: true }), [[0x1f]]],
    ['Ctrl+@', key('keydown', '@', 'Digit2', { ctrlKey: true, shiftKey: true }), [[0x00]]],
    ['Shift+Insert', key('keydown', 'Insert', 'Insert', { shiftKey: true }), []],
    ['Meta+V', key('keydown', 'v', 'KeyV', { metaKey: true }), []],
  ])('%s is not passed on', (_label, e, bytes) => {
    const { f } = frontend()
    expect(handle(f, e)).toBe(false)
    expect(writes()).toEqual(bytes)
  })

  it('in the alternate screen an arrow with one modifier passes without hotkey recognition', () => {
    const { f } = frontend({ 'previous-word': ['Ctrl-Left'] })
    expect(handle(f, key('keydown', 'Control', 'ControlLeft', { ctrlKey: true }))).toBe(true)
    expect(handle(f, key('keydown', 'ArrowLeft', 'ArrowLeft', { ctrlKey: true }))).toBe(false)
    f.alternateScreenActive = true
    expect(handle(f, key('keydown', 'ArrowLeft', 'ArrowLeft', { ctrlKey: true }))).toBe(true)
  })

  it('the view\'s hook decides last', () => {
    const { f } = frontend()
    f.attachCustomKeyEventHandler = (e) => (e.key === 'Enter' ? false : undefined)
    expect(handle(f, key('keydown', 'Enter', 'Enter'))).toBe(false)
    expect(handle(f, key('keydown', 'x', 'KeyX'))).toBe(true)
  })
})

describe('XTermFrontend input and output', () => {
  it('typed chunks are written in order, as UTF-8 bytes', async () => {
    const { f, submitted } = frontend()
    for (const c of ['l', 's', '\r', '中']) f.input(c)
    await Promise.resolve()
    expect(writes()).toEqual([[0x6c], [0x73], [0x0d], [228, 184, 173]])
    expect(submitted).toEqual(['l', '\r'])
  })

  it('a chunk typed by the line handler waits for the current one', () => {
    const order: string[] = []
    const hotkeys = new HotkeysService({ load: async () => ({}), output: new Subject<string>() })
    let f: XTermFrontend
    f = new XTermFrontend('0b5c2f0e-6b5e-4a43-9a3e-6a0f7d2d1c11', (c) => {
      order.push('submitted:' + c)
      if (c === 'a') f.input('b')
    }, { hotkeys, transfer: passThrough })
    f.input('a')
    expect(writes()).toEqual([[0x61], [0x62]])
    expect(order).toEqual(['submitted:a'])
  })

  it('fd 1 fails the terminal; output makes it online once and tracks the directory', () => {
    const { f } = frontend()
    const states: [SshState, string | undefined][] = []
    const dirs: string[] = []
    f.stateHandle = (s, t) => states.push([s, t])
    f.onCurrentDirChange((d) => dirs.push(d))
    f.onReceive({ token: f.channelId, fd: 0, data: 'x\x1b]1337;CurrentDir=/a\x07' })
    f.onReceive({ token: f.channelId, fd: 0, data: '\x1b]1337;CurrentDir=/a\x07\x1b]1337;HistoryFile=/h\x07' })
    f.onReceive({ token: f.channelId, fd: 1, data: '通道已关闭' })
    expect(states).toEqual([[SshState.ONLINE, undefined], [SshState.FAIL, '通道已关闭']])
    expect(dirs).toEqual(['/a'])
    expect(f.historyFile).toBe('/h')
    expect(f.sshState).toBe(SshState.FAIL)
  })

  it('input and size changes made while the open is pending go out in order once it resolves', () => {
    const { f } = frontend()
    f.holdInput()
    f.input('echo ')
    f.sendSize()
    f.input('nv')
    f.sendSize()
    f.input('\r')
    expect(sent).toEqual([])
    f.openResolved()
    expect(sent.map((m) => m.cmd)).toEqual(['terminal_write', 'terminal_write', 'terminal_resize', 'terminal_write'])
    expect(writes().map((b: number[]) => String.fromCharCode(...b)).join('')).toBe('echo nv\r')
    f.input('x')
    expect(writes()).toHaveLength(4)
  })

  it('a failed open drops what was typed ahead; later input is not held', () => {
    const { f } = frontend()
    f.holdInput()
    f.input('lost')
    f.openFailed()
    f.input('y')
    expect(writes()).toEqual([[0x79]])
  })

  it('output counts as consumed once the emulator has parsed it', async () => {
    const { f } = frontend()
    expect(f.onReceive({ token: f.channelId, fd: 1, data: 'notice' })).toBeUndefined()
    const consumed = f.onReceive({ token: f.channelId, fd: 0, data: 'x'.repeat(100_000) })
    expect(consumed).toBeInstanceOf(Promise)
    await consumed
    expect(f.xterm.buffer.active.getLine(0)?.translateToString(true)).toMatch(/^x+$/)
    // a destroyed view settles what it still owes at once
    const owed = f.onReceive({ token: f.channelId, fd: 0, data: 'y'.repeat(100_000) })
    f.destroy()
    await owed
  })

  it('the output callback runs once the emulator holds the chunk, in arrival order', async () => {
    const { f } = frontend()
    const seen: [string, string][] = []
    const row = () => f.xterm.buffer.active.getLine(0)?.translateToString(true) ?? ''
    f.onOutput = (p) => void seen.push([p.data, row()])
    // the second chunk is parsed at once behind the first: its call still waits for the first's
    const first = f.onReceive({ token: f.channelId, fd: 0, data: '\x1b]0;t\x07' + 'a'.repeat(50_000) })
    f.onReceive({ token: f.channelId, fd: 0, data: '$ ' })
    expect(seen).toEqual([])
    await first
    await vi.waitFor(() => expect(seen.length).toBe(2))
    expect(seen[0][1]).toMatch(/^a+/)
    expect(seen[1][0]).toBe('$ ')
  })

  it('destroy closes the channel and leaves the registry', () => {
    const { f } = frontend()
    f.register()
    expect(getTerm(f.channelId.toUpperCase())).toBe(f)
    f.destroy()
    expect(getTerm(f.channelId)).toBeUndefined()
    expect(sent.map((m) => m.cmd)).toContain('terminal_close')
  })
})

describe('shell-rx routing', () => {
  it('routes by token and drops unknown ones', () => {
    const got: unknown[] = []
    const term = { onReceive: (p: unknown) => void got.push(p) }
    addTerm('AAAAAAAA-0000-4000-8000-000000000000', term)
    routeShellRx({ token: 'aaaaaaaa-0000-4000-8000-000000000000', fd: 0, data: 'hi' })
    routeShellRx({ token: 'bbbbbbbb-0000-4000-8000-000000000000', fd: 0, data: 'lost' })
    routeShellRx(null)
    expect(got).toEqual([{ token: 'aaaaaaaa-0000-4000-8000-000000000000', fd: 0, data: 'hi' }])
    removeTerm('aaaaaaaa-0000-4000-8000-000000000000', { onReceive: () => {} })
    expect(getTerm('aaaaaaaa-0000-4000-8000-000000000000')).toBe(term)
    removeTerm('aaaaaaaa-0000-4000-8000-000000000000', term)
    expect(getTerm('aaaaaaaa-0000-4000-8000-000000000000')).toBeUndefined()
  })
})

describe('the multi-line paste question', () => {
  it('is asked once at a time: a paste while it is up is dropped, the next one asks again', async () => {
    const opened: { onPositiveClick: () => void }[] = []
    const warning = vi.fn((o: { onPositiveClick: () => void }) => {
      opened.push(o)
      return { destroy: () => {} }
    })
    ;(window as unknown as { $dialog: unknown }).$dialog = { warning }
    try {
      const first = confirmMultiLinePaste('a\nb')
      await expect(confirmMultiLinePaste('c\nd')).resolves.toBe(false)
      expect(warning).toHaveBeenCalledTimes(1)
      opened[0].onPositiveClick()
      await expect(first).resolves.toBe(true)
      void confirmMultiLinePaste('e\nf')
      expect(warning).toHaveBeenCalledTimes(2)
      opened[1].onPositiveClick()
    } finally {
      delete (window as unknown as { $dialog?: unknown }).$dialog
    }
  })
})
