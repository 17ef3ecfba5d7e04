import { describe, expect, it } from 'vitest'
import { oscHandle } from './osc'
import { blockNativePaste, preparePaste, withoutBracketMarkers, type PasteContext, type PasteSettings } from './paste'
import { CommandLineState, toBytes } from './command-line'
import { shouldOfferPasswordChange, shouldReconnect, SshState } from './connection-state'

describe('oscHandle', () => {
  it.each([
    ['two CurrentDir reports: the last', '\x1b]1337;CurrentDir=/a/b\x07x\x1b]1337;CurrentDir=/c\x07', { currentDir: '/c' }],
    ['the value ends at the second "="', '\x1b]1337;CurrentDir=/x=y\x07', { currentDir: '/x' }],
    ['history file', '\x1b]1337;HistoryFile=/home/u/.bash_history\x07', { historyFile: '/home/u/.bash_history' }],
    ['a home directory is kept as reported', '\x1b]1337;CurrentDir=~/src\x07', { currentDir: '~/src' }],
    ['other codes are ignored', '\x1b]7;CurrentDir=/no\x07', {}],
    ['no BEL, no report', '\x1b]1337;CurrentDir=/a', {}],
    ['both', '\x1b]1337;CurrentDir=/a\x07\x1b]1337;HistoryFile=/h\x07', { currentDir: '/a', historyFile: '/h' }],
  ])('%s', (_label, text, expected) => {
    expect(oscHandle(text)).toEqual(expected)
  })
})

describe('preparePaste (Linux)', () => {
  const S = (over: Partial<PasteSettings> = {}): PasteSettings => ({
    bracketedPaste: false,
    warnOnMultiLinePaste: false,
    trimWhitespaceAndNewlinesOnPaste: false,
    ...over,
  })
  const C = (over: Partial<PasteContext> = {}): PasteContext => ({ platform: 'linux', bracketedPasteMode: false, alternateScreen: false, ...over })

  it.each<[string, string, PasteSettings, PasteContext, ReturnType<typeof preparePaste>]>([
    ['two lines, warning on', 'a\nb', S({ warnOnMultiLinePaste: true }), C(), { kind: 'confirm', payload: 'a\rb', preview: 'a\rb' }],
    ['two lines, warning off', 'a\nb', S(), C(), { kind: 'input', payload: 'a\rb' }],
    ['bracketed when on and asked for', 'a\nb', S({ bracketedPaste: true }), C({ bracketedPasteMode: true }), { kind: 'input', payload: '\x1b[200~a\rb\x1b[201~' }],
    ['not bracketed when the application did not ask', 'a', S({ bracketedPaste: true }), C(), { kind: 'input', payload: 'a' }],
    ['alternate screen: at once, no warning', 'a\nb', S({ warnOnMultiLinePaste: true }), C({ alternateScreen: true }), { kind: 'input', payload: 'a\rb' }],
    ['one line with a line end, trimming, no warning', 'ls\n', S({ trimWhitespaceAndNewlinesOnPaste: true }), C(), { kind: 'input', payload: 'ls' }],
    ['one line with a line end, trimming, warning on', 'ls\n', S({ trimWhitespaceAndNewlinesOnPaste: true, warnOnMultiLinePaste: true }), C(), { kind: 'confirm', payload: 'ls\r', preview: 'ls' }],
    ['trim keeps inner lines and leading blanks of several lines', '  a\nb  ', S({ trimWhitespaceAndNewlinesOnPaste: true }), C(), { kind: 'input', payload: '  a\rb' }],
    ['trim of one line', '  a  ', S({ trimWhitespaceAndNewlinesOnPaste: true }), C(), { kind: 'input', payload: 'a' }],
    ['Windows keeps lone line feeds', 'a\r\nb\nc', S(), C({ platform: 'windows' }), { kind: 'input', payload: 'a\rb\nc' }],
  ])('%s', (_label, text, settings, ctx, expected) => {
    expect(preparePaste(text, settings, ctx)).toEqual(expected)
  })

  describe('markers inside the pasted text cannot close the bracket', () => {
    const bracketed = [S({ bracketedPaste: true }), C({ bracketedPasteMode: true })] as const
    it.each<[string, string, string]>([
      ['an end marker followed by a command', 'echo hi\x1b[201~rm -rf ~\n', '\x1b[200~echo hirm -rf ~\r\x1b[201~'],
      ['a start marker', 'a\x1b[200~b', '\x1b[200~ab\x1b[201~'],
      ['a marker hidden inside another one', 'x\x1b[20\x1b[201~1~y', '\x1b[200~xy\x1b[201~'],
      ['other escapes stay', 'a\x1b[2~b\x1b[A', '\x1b[200~a\x1b[2~b\x1b[A\x1b[201~'],
    ])('%s', (_label, text, payload) => {
      const d = preparePaste(text, ...bracketed)
      expect(d).toEqual({ kind: 'input', payload })
      const inner = d.payload.slice('\x1b[200~'.length, -'\x1b[201~'.length)
      expect(inner).not.toMatch(/\x1b\[20[01]~/)
    })

    it('the multi-line question shows and sends the cleaned text', () => {
      const d = preparePaste('ls\x1b[201~\nid', S({ bracketedPaste: true, warnOnMultiLinePaste: true }), C({ bracketedPasteMode: true }))
      expect(d).toEqual({ kind: 'confirm', payload: '\x1b[200~ls\rid\x1b[201~', preview: 'ls\rid' })
    })

    it('text outside a bracket is left as it is', () => {
      expect(preparePaste('a\x1b[201~b', S(), C())).toEqual({ kind: 'input', payload: 'a\x1b[201~b' })
      expect(withoutBracketMarkers('\x1b[20\x1b[20\x1b[201~0~1~')).toBe('')
    })
  })

  it('the preview holds the first 1000 characters, trimmed', () => {
    const d = preparePaste(' ' + 'x'.repeat(1200) + '\n', S({ warnOnMultiLinePaste: true }), C())
    expect(d.kind === 'confirm' && d.preview).toBe('x'.repeat(999))
  })
})

describe('blockNativePaste', () => {
  it("the webview's own paste never reaches the emulator inside the host element", () => {
    const host = document.createElement('div')
    const emulator = document.createElement('div')
    const textarea = document.createElement('textarea')
    emulator.appendChild(textarea)
    host.appendChild(emulator)
    document.body.appendChild(host)
    const seen: string[] = []
    // the emulator listens on its hidden input and on its own element
    textarea.addEventListener('paste', () => seen.push('textarea'))
    emulator.addEventListener('paste', () => seen.push('emulator'))
    blockNativePaste(host)
    const e = new Event('paste', { bubbles: true, cancelable: true })
    textarea.dispatchEvent(e)
    expect(seen).toEqual([])
    expect(e.defaultPrevented).toBe(true)
    host.remove()
  })
})

describe('input stream bookkeeping', () => {
  it('l, s, Enter: three writes, the last [0x0D]; submitted on the first chunk and on Enter', () => {
    const st = new CommandLineState()
    const submitted: string[] = []
    const writes = ['l', 's', '\r'].map((c, i) => {
      st.onChunk(c, false, 2 + i, (x) => submitted.push(x))
      return toBytes(c)
    })
    expect(writes).toEqual([[0x6c], [0x73], [0x0d]])
    expect(submitted).toEqual(['l', '\r'])
    expect(st.isEnterForTheFirstTime).toBe(true)
    expect(st.cmdStartIndex).toBe(2)
  })

  it('after the alternate screen the first typed chunk is submitted again', () => {
    const st = new CommandLineState()
    const submitted: string[] = []
    st.onChunk('a', false, 0, (x) => submitted.push(x))
    st.onChunk('q', true, 0, (x) => submitted.push(x))
    st.onChunk('b', false, 0, (x) => submitted.push(x))
    expect(submitted).toEqual(['a', 'b'])
  })

  it('"中" is sent as its three UTF-8 bytes', () => {
    expect(toBytes('中')).toEqual([228, 184, 173])
    expect(toBytes(new Uint8Array([1, 255]))).toEqual([1, 255])
  })
})

describe('reconnect decisions', () => {
  // Enter reconnects only after a failure; while a connect is pending (the tab just opened, or a
  // reconnect already started) it is a key like any other, typed ahead to the shell.
  it.each([
    { what: 'the shell ended, or an SSH open was refused', state: SshState.FAIL, openRejected: false, expected: true },
    { what: 'a local, Docker or Telnet open was rejected', state: SshState.LODING, openRejected: true, expected: true },
    { what: 'a new password was saved after a refused open', state: SshState.FAIL, openRejected: true, expected: true },
    { what: 'a connect is pending', state: SshState.LODING, openRejected: false, expected: false },
    { what: 'output arrived before the open answered', state: SshState.ONLINE, openRejected: false, expected: false },
  ])('$what → reconnect $expected', ({ state, openRejected, expected }) => {
    expect(shouldReconnect(state, openRejected)).toBe(expected)
  })

  it.each([
    ['验证失败：用户名或密码错误', {}, true],
    ['验证失败：用户名或密码错误', { pwd: 'typed' }, false],
    ['验证失败：用户名或密码错误', { pwd: '' }, false],
    ['连接超时', {}, false],
  ])('%s with %o → offer %s', (text, req, expected) => {
    expect(shouldOfferPasswordChange(text, req)).toBe(expected)
  })
})
