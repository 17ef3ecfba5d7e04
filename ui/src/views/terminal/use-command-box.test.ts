import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { Terminal } from '@xterm/xterm'
import type { CompletionItem } from '@/service/history-cmd'
import { CommandLineState } from '@/utils/terminal/command-line'

const complete = vi.fn()
const historyList = vi.fn()
const historyAdd = vi.fn()
const findById = vi.fn()
vi.mock('@/service/shortcut-cmd', () => ({ shortcutCmdComplete: (q: unknown) => complete(q), shortcutCmdFindById: (id: string) => findById(id) }))
vi.mock('@/service/history-cmd', () => ({ historyCmdList: (...a: unknown[]) => historyList(...a), historyCmdAdd: (d: unknown) => historyAdd(d) }))

const { useCommandBox } = await import('./use-command-box')
const { fillAiEntry } = await import('./ai-entry')
const DropdownMenu = (await import('./dropdown-menu.vue')).default

const write = (t: Terminal, data: string) => new Promise<void>((resolve) => t.write(data, resolve))
const item = (label: string): CompletionItem => ({ type: 'HISTORY_CMD', label, value: '1', desc: null })

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

/** The command box over a real emulator whose input is echoed back, as a shell does. */
async function rig() {
  const xterm = new Terminal({ cols: 40, rows: 6, allowProposedApi: true })
  const line = new CommandLineState()
  const sent: string[] = []
  const term = {
    xterm,
    line,
    currentDir: '/home/nv',
    input: (d: string) => sent.push(d),
    focus: () => {},
    isAlternateScreenActive: () => false,
    getTerminalElement: () => null,
  }
  const busy: boolean[] = []
  const box = useCommandBox({ sessionId: () => 's1', channelId: () => 'c1', prompt: { historicalCommandPrompt: true, dirPrompt: true, shortcutCmdPrompt: true, cmdPrompt: true, smartBox: true }, busy: (on) => busy.push(on) })
  await write(xterm, '$ ')
  // renders come from the emulator's render event, which an unopened emulator never fires
  box.attach(term)
  // each key goes through the input stream, then the shell echoes it and the screen renders
  const type = async (text: string) => {
    for (const c of text) {
      line.onChunk(c, false, xterm.buffer.normal.cursorX, () => {})
      await write(xterm, c)
      box.onRender()
    }
  }
  return { box, term, sent, type, xterm, busy }
}

afterEach(() => {
  vi.clearAllMocks()
  fillAiEntry(null)
})

const key = (k: string) => new KeyboardEvent('keydown', { key: k, cancelable: true })

describe('the command box', () => {
  it('a reply for a line that has changed since is dropped', async () => {
    const r = await rig()
    const first = deferred<CompletionItem[]>()
    const second = deferred<CompletionItem[]>()
    complete.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    await r.type('g')
    await r.type('i')
    expect(complete.mock.calls.map((c) => c[0].cmd1)).toEqual(['g', 'gi'])
    expect(complete.mock.calls[0][0]).toMatchObject({ channelId: 'c1', curDir: '/home/nv', sessionId: 's1' })
    first.resolve([item('git status')])
    await Promise.resolve()
    await nextTick()
    expect(r.box.menu.show).toBe(false)
    second.resolve([item('git log')])
    await new Promise((res) => setTimeout(res, 0))
    expect(r.box.menu.show).toBe(true)
    expect(r.box.menu.options.map((o) => o.label)).toEqual(['git log'])
  })

  it('the busy mark stays until the last query under way has its reply', async () => {
    const r = await rig()
    const first = deferred<CompletionItem[]>()
    const second = deferred<CompletionItem[]>()
    complete.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    await r.type('gi')
    first.resolve([])
    await new Promise((res) => setTimeout(res, 0))
    expect(r.busy).toEqual([true])
    second.resolve([])
    await new Promise((res) => setTimeout(res, 0))
    expect(r.busy).toEqual([true, false])
  })

  it('keys: Tab and Enter reach the shell without a highlight, are kept from it with one', async () => {
    const r = await rig()
    complete.mockResolvedValue([item('git status')])
    await r.type('git s')
    await new Promise((res) => setTimeout(res, 0))
    expect(r.box.menu.show).toBe(true)
    const tab = key('Tab')
    expect(r.box.keyHook(tab)).toBeUndefined()
    expect(r.term.line.inTabSearch).toBe(true)
    r.term.line.inTabSearch = false
    expect(r.box.keyHook(key('Enter'))).toBeUndefined()
    const down = key('ArrowDown')
    expect(r.box.keyHook(down)).toBe(false)
    expect(down.defaultPrevented).toBe(true)
    r.box.menu.highlighted = r.box.menu.options[0]
    const enter = key('Enter')
    expect(r.box.keyHook(enter)).toBe(false)
    await r.box.choose(r.box.menu.highlighted)
    expect(r.sent).toEqual(['tatus'])
  })

  it('a line recalled with ArrowUp shows no list; typing on queries again', async () => {
    const r = await rig()
    complete.mockResolvedValue([item('git status -s')])
    r.box.keyHook(key('ArrowUp'))
    r.term.line.onChunk('\x1b[A', false, r.xterm.buffer.normal.cursorX, () => {})
    await write(r.xterm, 'git status')
    r.box.onRender()
    expect(complete).not.toHaveBeenCalled()
    r.box.keyHook(key('-'))
    await r.type(' -')
    expect(complete.mock.calls.map((c) => c[0].cmd1)).toEqual(['git status -'])
  })

  it('Enter records the trimmed line as type "1"', async () => {
    const r = await rig()
    complete.mockResolvedValue([])
    historyAdd.mockResolvedValue(undefined)
    await r.type('ls -l  ')
    r.box.onLineSubmitted()
    expect(historyAdd).toHaveBeenCalledWith({ cmd: 'ls -l', type: '1', sessionId: 's1' })
    expect(r.box.reader.text).toBe('')
  })

  it('Enter takes the line as the emulator holds it, though the last keys were not rendered yet', async () => {
    const r = await rig()
    complete.mockResolvedValue([])
    historyAdd.mockResolvedValue(undefined)
    await r.type('gi')
    await write(r.xterm, 't log')
    r.box.keyHook(key('Enter'))
    r.box.onLineSubmitted()
    expect(historyAdd).toHaveBeenCalledWith({ cmd: 'git log', type: '1', sessionId: 's1' })
  })

  it('after an interrupt the next command starts afresh: its first letter queries', async () => {
    const r = await rig()
    complete.mockResolvedValue([])
    await r.type('git')
    // typed as a key: the input stream itself sees the interrupt
    r.term.line.onChunk('\x03', false, r.xterm.buffer.normal.cursorX, () => {})
    await write(r.xterm, '^C\r\n$ ')
    complete.mockClear()
    await r.type('g')
    expect(complete.mock.calls.map((c) => c[0].cmd1)).toEqual(['g'])
  })

  // Keys typed right after Ctrl+C go out before the shell has answered it: the cursor they see is
  // still on the dropped line, so the command's start is found where their echo lands.
  it.each([
    ['the answer and the echo come apart', ['^C\r\n', 'nv@host:~$ ', 'g', '_', 't']],
    ['the answer, the prompt and the echo in one chunk', ['^C\r\nnv@host:~$ g_t']],
    ['the prompt drawn before the first render', ['^C\r\nnv@host:~$ ', 'g_t']],
  ])('keys typed before the shell answered an interrupt query what they typed: %s', async (_, output) => {
    const r = await rig()
    complete.mockResolvedValue([])
    await r.type('git')
    const sendKey = (k: string) => r.term.line.onChunk(k, false, r.xterm.buffer.normal.cursorX, () => {})
    sendKey('\x03')
    for (const k of 'g_t') sendKey(k)
    complete.mockClear()
    for (const chunk of output) {
      await write(r.xterm, chunk)
      r.box.onRender()
    }
    expect(complete.mock.calls.map((c) => c[0].cmd1).at(-1)).toBe('g_t')
    expect(r.box.reader.text).toBe('g_t')
  })

  it('an interrupt the terminal sent itself (no hotkey) takes the list and a late reply with it', async () => {
    const r = await rig()
    const late = deferred<CompletionItem[]>()
    complete.mockResolvedValue([])
    await r.type('gi')
    complete.mockReturnValueOnce(late.promise)
    await r.type('t')
    expect(complete.mock.calls.at(-1)?.[0].cmd1).toBe('git')
    r.term.line.onChunk('\x03', false, r.xterm.buffer.normal.cursorX, () => {})
    await write(r.xterm, '^C\r\n$ ')
    r.box.onRender()
    late.resolve([item('git status')])
    await new Promise((res) => setTimeout(res, 0))
    expect(r.box.menu.show).toBe(false)
    expect(r.box.reader.text).toBe('')
  })

  it("the history opened after an interrupt stays, though the shell's own completion had not been drawn", async () => {
    const r = await rig()
    complete.mockResolvedValue([])
    historyList.mockResolvedValue([item('git log')])
    await r.type('ech')
    // Tab goes to the shell; its completion arrives, and Ctrl+C follows before the next render
    expect(r.box.keyHook(key('Tab'))).toBeUndefined()
    r.term.line.onChunk('\t', false, r.xterm.buffer.normal.cursorX, () => {})
    await write(r.xterm, 'o ')
    r.box.interrupt()
    r.term.line.onChunk('\x03', false, r.xterm.buffer.normal.cursorX, () => {})
    await write(r.xterm, '^C\r\n$ ')
    r.box.onRender()
    await r.box.openHistory()
    r.box.onRender()
    expect(r.box.menu.show).toBe(true)
    expect(r.box.menu.options.map((o) => o.label)).toEqual(['git log'])
  })

  it('a "??" line goes to the shell while the AI entry is unfilled, and to the AI once it is', async () => {
    const r = await rig()
    complete.mockResolvedValue([])
    await r.type('??列出文件')
    expect(r.box.keyHook(key('Enter'))).toBeUndefined()
    expect(r.sent).toEqual([])
    const openSuggestion = vi.fn().mockResolvedValue({ action: 'paste', text: 'ls' })
    fillAiEntry({ openSuggestion, openTranslation: vi.fn() })
    expect(r.box.keyHook(key('Enter'))).toBe(false)
    expect(openSuggestion).toHaveBeenCalledWith('??列出文件')
    // one backspace per code point of the question
    expect(r.sent[0]).toBe('\b'.repeat(6))
    await new Promise((res) => setTimeout(res, 0))
    expect(r.sent[1]).toBe('ls')
  })

  it("the card's paste is bracketed once the shell asked for it, and its line breaks never run", async () => {
    const r = await rig()
    complete.mockResolvedValue([])
    await write(r.xterm, '\x1b[?2004h')
    await r.type('??删除')
    const openSuggestion = vi.fn().mockResolvedValue({ action: 'paste', text: 'echo hi\nrm -rf ~\r' })
    fillAiEntry({ openSuggestion, openTranslation: vi.fn() })
    expect(r.box.keyHook(key('Enter'))).toBe(false)
    await new Promise((res) => setTimeout(res, 0))
    expect(r.sent[1]).toBe('\x1b[200~echo hi rm -rf ~ \x1b[201~')
  })

  it('a suggestion whose text holds a control is not offered, and a list of only such is not shown', async () => {
    const r = await rig()
    const bad: CompletionItem = { type: 'FILE_PATH', label: 'x\ntouch pwned', value: 'x', desc: null }
    complete.mockResolvedValueOnce([bad, item('git status')])
    await r.type('g')
    await vi.waitFor(() => expect(r.box.menu.show).toBe(true))
    expect(r.box.menu.options.map((o) => o.label)).toEqual(['git status'])
    await r.box.choose(bad)
    expect(r.sent).toEqual([])
    complete.mockResolvedValueOnce([bad])
    await r.type('i')
    await vi.waitFor(() => expect(complete).toHaveBeenCalledTimes(2))
    await new Promise((res) => setTimeout(res, 0))
    expect(r.box.menu.show).toBe(false)
  })
})

describe('the completion menu', () => {
  const options = [item('a'), item('b'), item('c')]
  function menu(show = true) {
    const el = document.createElement('div')
    el.id = 'terminalc1'
    document.body.appendChild(el)
    const w = mount(DropdownMenu, { props: { options, show, x: 0, y: 0, containerId: '#terminalc1', highlighted: null }, attachTo: document.body })
    return w
  }
  const press = (k: string) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k }))
  const last = (w: ReturnType<typeof menu>) => (w.emitted('update:highlighted') ?? []).at(-1)?.[0] as CompletionItem | undefined

  it.each([
    ['ArrowDown from none', null, 'ArrowDown', 'a'],
    ['ArrowDown on the last wraps to the first', 2, 'ArrowDown', 'a'],
    ['ArrowUp from none', null, 'ArrowUp', 'c'],
    ['ArrowUp on the first wraps to the last', 0, 'ArrowUp', 'c'],
    ['ArrowDown moves on', 0, 'ArrowDown', 'b'],
  ])('%s', async (_, from, k, expected) => {
    const w = menu()
    await w.setProps({ highlighted: from === null ? null : options[from] })
    press(k)
    expect(last(w)?.label).toBe(expected)
    w.unmount()
  })

  it('keys are ignored while hidden; Escape closes a shown one; Enter selects the highlight', async () => {
    const w = menu(false)
    press('ArrowDown')
    press('Enter')
    expect(w.emitted('update:highlighted')).toBeUndefined()
    expect(w.emitted('onSelect')).toBeUndefined()
    await w.setProps({ show: true, highlighted: options[1] })
    press('Enter')
    expect(w.emitted('onSelect')?.[0]).toEqual([options[1]])
    press('Escape')
    expect(w.emitted('update:show')?.[0]).toEqual([false])
    w.unmount()
    press('ArrowDown')
  })
})
