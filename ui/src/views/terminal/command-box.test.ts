import { describe, expect, it } from 'vitest'
import { Terminal } from '@xterm/xterm'
import type { CompletionItem } from '@/service/history-cmd'
import { aiCommandInput, CommandBlocks, CommandReader, completionInput, getVisibleContent, menuPosition, offerable, shortcutInput, type ReadOutcome } from './command-box'
import { screenOf } from './use-command-box'
import { CommandLineState } from '@/utils/terminal/command-line'
import { toolbarPosition, webSearchAddress } from './toolbar'

const item = (type: CompletionItem['type'], label: string, value = label): CompletionItem => ({ type, label, value, desc: null })

describe('what choosing a suggestion types', () => {
  it.each([
    ['history extends the line', 'git s', item('HISTORY_CMD', 'git status', '7'), 'tatus'],
    ['a directory extends the last segment', 'ls /var/lo', item('DIR_PATH', 'log'), 'g'],
    ['a dictionary word extends the last word', 'git che', item('CMD', 'checkout', 'checkout'), 'ckout'],
    ['a wildcard match erases and types the whole', 'g_t', item('HISTORY_CMD', 'git status', '3'), '\b\b\bgit status'],
    ['a dictionary value that does not extend the word', 'git c_m', item('CMD', 'commit'), '\b\b\bcommit'],
    ['"unknown" follows the path rule', 'cat ~/li', item('unknown', 'link'), 'nk'],
    ['a file typed without a slash extends the word', 'cd Doc', item('DIR_PATH', 'Documents'), 'uments'],
    ['a CJK segment erases per character', 'cat 文_', item('FILE_PATH', 'notes'), '\b\bnotes'],
  ])('%s', (_, typed, chosen, expected) => {
    expect(completionInput(chosen, typed)).toBe(expected)
  })

  it('a shortcut erases the typed text, not its name', () => {
    // "l_" found the shortcut "ls"; the two typed characters go, then its text
    expect(shortcutInput('l_', 'ls -la')).toBe('\b\bls -la')
  })
})

describe('text from elsewhere is never typed with controls in it', () => {
  it.each([
    ['a plain history line', item('HISTORY_CMD', 'git status', '7'), true],
    ['a file name with a line break', item('FILE_PATH', 'x\nrm -rf ~'), false],
    ['a file name with a carriage return', item('DIR_PATH', 'a\rb'), false],
    ['a history line with an escape sequence', item('HISTORY_CMD', 'ls\x1b[2J', '3'), false],
    ['a C1 control (CSI) in a name', item('FILE_PATH', 'a\u009b2Jb'), false],
    ['DEL', item('FILE_PATH', 'a\u007f'), false],
    ['a right-to-left override', item('FILE_PATH', 'invoice\u202egpj.sh'), false],
    ['a bidi isolate', item('HISTORY_CMD', 'echo \u2066x\u2069', '1'), false],
    ['a dictionary word is judged by its value', item('CMD', 'checkout', 'check\tout'), false],
    ['CJK and emoji are text', item('FILE_PATH', '文档 📁'), true],
    ['a shortcut is the user\'s own', item('SHORTCUT_CMD', 'multi\nline', 'id'), true],
  ])('%s', (_, chosen, offered) => {
    expect(offerable(chosen)).toBe(offered)
  })

  it.each([
    ['a paste into a shell that asked for brackets', 'ls -la', 'paste', true, '\x1b[200~ls -la\x1b[201~'],
    ['a paste without brackets asked for', 'ls -la', 'paste', false, 'ls -la'],
    ['line breaks in a paste become blanks, so nothing runs', 'echo a\r\nrm -rf ~\n', 'paste', true, '\x1b[200~echo a rm -rf ~ \x1b[201~'],
    ['an end marker cannot close the bracket early', 'a\x1b[201~rm x\r', 'paste', true, '\x1b[200~a[201~rm x \x1b[201~'],
    ['a tab would start the shell\'s completion', 'ls\t-l', 'paste', false, 'ls -l'],
    ['C1, DEL and bidi marks are dropped', 'rm\u009b\u007f \u202ex\u2069', 'paste', false, 'rm x'],
    ['run types the cleaned command and one Enter', 'ls\nwhoami', 'run', true, 'ls whoami\r'],
  ] as const)('%s', (_, command, action, bracketed, expected) => {
    expect(aiCommandInput(command, action, bracketed)).toBe(expected)
  })
})

/** A real emulator (unopened: the parser and buffer need no screen). */
async function terminal(cols = 20): Promise<Terminal> {
  return new Terminal({ cols, rows: 6, allowProposedApi: true })
}
const write = (t: Terminal, data: string) => new Promise<void>((resolve) => t.write(data, resolve))

/** The shell's echo of typed keys after a prompt "$ ". */
async function session(cols = 20) {
  const t = await terminal(cols)
  await write(t, '$ ')
  const line = new CommandLineState()
  const reader = new CommandReader()
  const outcomes: ReadOutcome[] = []
  const render = () => {
    const o = reader.read(screenOf(t), line, t.buffer.active.type === 'alternate')
    outcomes.push(o)
    return o
  }
  // a key through the input stream (the first of a command marks where it starts), then its echo
  const echo = async (data: string) => {
    line.onChunk(data, t.buffer.active.type === 'alternate', t.buffer.normal.cursorX, () => {})
    await write(t, data)
    return render()
  }
  return { t, line, reader, outcomes, echo, render }
}

describe('reading the typed command back from the screen', () => {
  it('g, i, t query three times; deleting t hides the list and queries nothing', async () => {
    const s = await session()
    expect(await s.echo('g')).toEqual({ kind: 'query', text: 'g' })
    expect(await s.echo('i')).toEqual({ kind: 'query', text: 'gi' })
    expect(await s.echo('t')).toEqual({ kind: 'query', text: 'git' })
    expect(await s.echo('\b \b')).toEqual({ kind: 'hide' })
    expect(s.reader.text).toBe('gi')
  })

  it('a line wrapped past the last column is read across rows', async () => {
    const s = await session(10)
    // "$ " plus 13 characters wraps once; each key is echoed and rendered on its own
    for (const c of 'echo abcdefgh') await s.echo(c)
    expect(s.reader.text).toBe('echo abcdefgh')
    expect(s.line.cmdStartY).toBe(0)
    expect(s.line.cmdEndY).toBe(1)
  })

  it('CJK characters are two cells each and the text is read by cells', async () => {
    const s = await session()
    expect(await s.echo('cat 文件')).toEqual({ kind: 'query', text: 'cat 文件' })
    expect(await s.echo('x')).toEqual({ kind: 'query', text: 'cat 文件x' })
  })

  it('ArrowLeft moves the logical cursor: the text up to it, and no query while it is off the end', async () => {
    const s = await session()
    await s.echo('git')
    s.reader.arrowKey('ArrowLeft', s.t.buffer.normal.cursorX)
    // the shell moves the cursor back one cell; the line itself is unchanged, so the list goes
    expect(await s.echo('\b')).toEqual({ kind: 'hide' })
    // typing in the middle: the shell redraws "gixt" with the cursor after x; the command is the
    // whole line, and no query runs while the cursor is not at its end
    const o = await s.echo('xt\b')
    expect(s.reader.text).toBe('gixt')
    expect(o.kind).not.toBe('query')
    s.reader.arrowKey('ArrowRight', s.t.buffer.normal.cursorX)
    await s.echo('\x1b[C')
    expect(s.reader.cursorMoved).toBe(false)
  })

  it('nothing is read on the alternate screen or before the first key', async () => {
    const s = await session()
    await write(s.t, '\x1b[?1049h')
    expect(await s.echo('q')).toEqual({ kind: 'none' })
    await write(s.t, '\x1b[?1049l')
    await s.echo('w')
    // an interrupt: until the next key nothing is read, though the shell prints
    s.line.reset()
    await write(s.t, '^C\r\n$ ')
    expect(s.render()).toEqual({ kind: 'hide' })
    await write(s.t, 'x')
    expect(s.render()).toEqual({ kind: 'none' })
  })

  it("while the shell's own completion lists, no query; the list ends once the row below is empty", async () => {
    const s = await session()
    await s.echo('ls')
    s.line.inTabSearch = true
    // the shell prints candidates below and redraws the prompt: the row below the cursor holds them
    await write(s.t, '\r\nDocuments  Downloads\x1b[1A\r$ ls')
    expect(await s.echo(' D')).toEqual({ kind: 'hide' })
    expect(s.line.inTabSearch).toBe(true)
    // the shell clears its list: the search is over, and typing queries again
    await s.echo('\x1b[B\x1b[2K\x1b[A')
    expect(s.line.inTabSearch).toBe(false)
    expect(await s.echo('o')).toEqual({ kind: 'query', text: 'ls Do' })
  })
})

describe('command blocks', () => {
  const buf = (rows: string[], cursorRow: number) => ({ cursorRow, text: (r: number) => rows[r] ?? null })

  it('a prompt ends the running block; an empty command (one prompt row) leaves no block', () => {
    const b = new CommandBlocks()
    b.onChunk('\x1b]0;nv@host\x07nv@host:~$ ')
    expect(b.onRender(buf(['nv@host:~$ '], 0))).toBe(true)
    // Enter on an empty line: the next prompt comes one row down
    b.onChunk('\r\n\x1b]0;nv@host\x07nv@host:~$ ')
    b.onRender(buf(['nv@host:~$ ', 'nv@host:~$ '], 1))
    expect(b.commands).toEqual([{ start: 1, end: null, executed: false }])
    // a command with two lines of output
    b.onChunk('\x1b]0;t\x07nv@host:~$ ')
    b.onRender(buf(['', 'nv@host:~$ ls', 'a', 'b', 'nv@host:~$ '], 4))
    expect(b.commands[0]).toEqual({ start: 1, end: 3, executed: true })
    expect(b.blockAt(2)).toBe(b.commands[0])
    expect(b.blockAt(4)).toBeUndefined()
  })

  it('an announcement rendered before its prompt text arrives still ends the block at the new prompt', () => {
    const b = new CommandBlocks()
    b.onChunk('\x1b]0;t\x07nv@host:~$ ')
    b.onRender(buf(['nv@host:~$ '], 0))
    // the command's output, then the title of the next prompt alone, drawn before the prompt's text
    b.onChunk('echo b1\r\nb1\r\n\x1b]0;t\x07')
    expect(b.onRender(buf(['nv@host:~$ echo b1', 'b1', ''], 2))).toBe(false)
    b.onChunk('nv@host:~$ ')
    expect(b.onRender(buf(['nv@host:~$ echo b1', 'b1', 'nv@host:~$ '], 2))).toBe(true)
    expect(b.commands[0]).toEqual({ start: 0, end: 1, executed: true })
    expect(b.blockAt(1)).toBe(b.commands[0])
  })

  it('a screen clear or cursor home empties the list', () => {
    const b = new CommandBlocks()
    b.onChunk('\x1b]0;t\x07$ ')
    b.onRender(buf(['$ '], 0))
    b.onChunk('\x1b[H\x1b[2J')
    expect(b.commands).toEqual([])
  })

  it('a render without an announced prompt finds nothing', () => {
    const b = new CommandBlocks()
    b.onChunk('plain output $ with a dollar')
    expect(b.onRender(buf(['$ '], 0))).toBe(false)
  })
})

describe('getVisibleContent', () => {
  it.each([
    ['\x1b[01;34mdir\x1b[0m', 'dir'],
    ['\x1b]0;title\x07$ ', '$ '],
    ['\x1b]1337;CurrentDir=/tmp\x1b\\x', 'x'],
    ['\x1bPq#0\x1b\\y', 'y'],
    ['\x1b=a\x07\x7fb\r\n', 'ab\n'],
  ])('%j → %j', (input, out) => expect(getVisibleContent(input)).toBe(out))
})

describe('placing the list and the toolbar', () => {
  const anchor = { textareaLeft: 30, textareaTop: 40, elementOffsetLeft: 0, elementOffsetTop: 0, elementLeft: 100, elementTop: 50, elementHeight: 400, fontSize: 14 }

  it('34 px per row plus 10, at most 180, under the cursor', () => {
    expect(menuPosition({ ...anchor, items: 2 })).toEqual({ x: 130, y: 109, height: 78 })
    expect(menuPosition({ ...anchor, items: 9 }).height).toBe(180)
  })

  it('opens above the cursor when it would pass the element', () => {
    const p = menuPosition({ ...anchor, textareaTop: 300, items: 9 })
    expect(p.y).toBe(300 - 14 - 2.5 - 180)
  })

  const window = { windowWidth: 1000, windowHeight: 600, top: 100, rowHeight: 20 }
  it.each([
    ['below the pointer row', { pointerX: 50, pointerY: 125 }, { x: 60, y: 148 }],
    ['above the row when fewer than 52 px are left', { pointerX: 50, pointerY: 555 }, { x: 60, y: 488 }],
    ['x capped 200 px before the right edge', { pointerX: 950, pointerY: 125 }, { x: 800, y: 148 }],
  ])('toolbar %s', (_, pointer, expected) => {
    expect(toolbarPosition({ ...window, ...pointer })).toEqual(expected)
  })

  it('the search address carries the text encoded, and only an https base is opened', () => {
    expect(webSearchAddress('a b&c', 'https://search.example/')).toBe('https://search.example/search?q=a%20b%26c')
    expect(webSearchAddress('x', 'http://search.example')).toBeNull()
    expect(webSearchAddress('x', 'javascript:alert(1)')).toBeNull()
  })
})
