import { afterEach, describe, expect, it, vi } from 'vitest'
import { EscapeCarry, splitIncompleteTail } from './escape-carry'
import {
  getHighlightCache,
  hexToRgb,
  highlightHandle,
  highlightOutput,
  loadHighlight,
  lineLocal,
  unrollCountedGroups,
  MATCHES_PER_CHUNK,
  parseTextWithAnsi,
  resetHighlightCache,
  setHighlight,
  type Highlight,
} from './highlight'

const rule = (regular: string, fontColor: string | null, extra: Partial<Highlight> = {}): Highlight => ({
  regular,
  fontColor,
  backgroundColor: null,
  order: 80,
  remark: '',
  status: true,
  ...extra,
})

// The built-in list, in stored order.
const DEFAULTS: Highlight[] = [
  rule('(\\d+\\.){3}\\d+(:\\d+)?', '#BA55D3', { order: 70 }),
  rule('(d|-|l|b|c|p|s)((r|-)(w|-)(x|-)){3}', '#FF6347'),
  rule('\\b\\d+(\\.\\d+)?[KMGTP]i?B?\\b', '#FFF8B0'),
  rule('\\b(echo|ls|cd|pwd)\\b', '#4682B4'),
  rule('\\d{2}:\\d{2}(:\\d{2})?', '#7CFC00', { order: 85 }),
  rule('\\b(\\d+)(\\.\\d+)?\\b', '#40E0D0', { order: 90 }),
]

const fg = (rgb: string, text: string) => `\x1b[38;2;${rgb}m${text}\x1b[39m`
const ORCHID = '186;85;211'
const TURQ = '64;224;208'

describe('highlightHandle', () => {
  it.each<[string, string, Highlight[], string]>([
    ['an address with port is coloured only by the first rule', 'at 192.168.1.10:22 now', DEFAULTS, `at ${fg(ORCHID, '192.168.1.10:22')} now`],
    ['a title sequence passes whole', '\x1b]2;host 10\x07 42', DEFAULTS, '\x1b]2;host 10\x07 42'],
    ['an icon title sequence passes whole', '\x1b]1;7\x07', DEFAULTS, '\x1b]1;7\x07'],
    ['a rule switched off is ignored', 'n 42', [rule('\\d+', '#FF0000', { status: false })], 'n 42'],
    ['a rule with no colours hides its match from later rules', 'x 42 7', [rule('42', null), rule('\\d+', '#40E0D0')], `x 42 ${fg(TURQ, '7')}`],
    ['an eight-digit colour loses its alpha', 'ab', [rule('a', '#40E0D0FF')], `${fg(TURQ, 'a')}b`],
    ['a background colour comes after the font colour', 'a', [rule('a', '#000000', { backgroundColor: '#FFFFFF' })], '\x1b[38;2;0;0;0;48;2;255;255;255ma\x1b[39;49m'],
    ['background only', 'a', [rule('a', null, { backgroundColor: '#010203' })], '\x1b[48;2;1;2;3ma\x1b[49m'],
    ['lines joined by a bare "\\n" are one line', '12\n34', [rule('2\\n3', '#40E0D0')], `1${fg(TURQ, '2\n3')}4`],
    ['"\\r\\n" splits lines', '12\r\n34', [rule('2\\r\\n3', '#40E0D0')], '12\r\n34'],
    ['an empty list leaves the chunk', '1 2 3', [], '1 2 3'],
    ['a rule that does not compile is skipped', 'a1', [rule('(', '#FF0000'), rule('1', '#40E0D0')], `a${fg(TURQ, '1')}`],
    ['an empty-matching rule ends', 'ab', [rule('x*', '#FF0000'), rule('b', '#40E0D0')], `a${fg(TURQ, 'b')}`],
    ['an unreadable colour is left out', 'a', [rule('a', 'red')], 'a'],
    ['matches found out of order are written in line order', 'ls 10 1.2.3.4', DEFAULTS, `${fg('70;130;180', 'ls')} ${fg(TURQ, '10')} ${fg(ORCHID, '1.2.3.4')}`],
    ['each line of a chunk is coloured on its own', '1\r\n\r\nls 2', DEFAULTS, `${fg(TURQ, '1')}\r\n\r\n${fg('70;130;180', 'ls')} ${fg(TURQ, '2')}`],
    ['repeated lines, coloured or not, each come out as alone', 'ls 2\r\ny\r\nls 2\r\ny\r\n\x1b[1mls 2', DEFAULTS, `${fg('70;130;180', 'ls')} ${fg(TURQ, '2')}\r\ny\r\n${fg('70;130;180', 'ls')} ${fg(TURQ, '2')}\r\ny\r\n\x1b[1m${fg('70;130;180', 'ls')} ${fg(TURQ, '2')}`],
  ])('%s', (_label, input, rules, expected) => {
    expect(highlightHandle(input, rules)).toBe(expected)
  })

  it('a match across an existing colour sequence is coloured piece by piece', () => {
    const input = 'ab\x1b[31mcd\x1b[0mef'
    const out = highlightHandle(input, [rule('bcde', '#40E0D0')])
    expect(out).toBe(`a${fg(TURQ, 'b')}\x1b[31m${fg(TURQ, 'cd')}\x1b[0m${fg(TURQ, 'e')}f`)
  })

  it('the rule list is applied in stored order, never re-sorted', () => {
    const rules = [rule('\\d+', '#40E0D0', { order: 90 }), rule('1', '#BA55D3', { order: 10 })]
    expect(highlightHandle('1', rules)).toBe(fg(TURQ, '1'))
  })
})

describe('long lines', () => {
  // The matches a match-by-match highlighter keeps, in line order: rule by rule, each match that
  // overlaps none kept before it.
  function keptMatches(line: string, rules: Highlight[]): { start: number; end: number; rule: Highlight }[] {
    const kept: { start: number; end: number; rule: Highlight }[] = []
    for (const r of rules) {
      const re = new RegExp(r.regular, 'g')
      let m: RegExpExecArray | null
      while ((m = re.exec(line))) {
        const start = m.index
        const end = start + m[0].length
        if (!m[0].length) {
          re.lastIndex++
          continue
        }
        if (!kept.some((k) => Math.max(k.start, start) < Math.min(k.end, end))) kept.push({ start, end, rule: r })
      }
    }
    return kept.sort((a, b) => a.start - b.start)
  }

  // What the highlighter did before it was made linear: each match checked against all kept ones.
  function naive(line: string, rules: Highlight[]): string {
    let out = ''
    let pos = 0
    for (const k of keptMatches(line, rules)) {
      out += line.slice(pos, k.start) + fg(hexToRgb(k.rule.fontColor), line.slice(k.start, k.end))
      pos = k.end
    }
    return out + line.slice(pos)
  }

  it('a 64 KiB line of matches is coloured like the match-by-match reference', () => {
    const unit = '10.0.0.1:22 drwxr-xr-x 12.5MiB ls 12:30:45 42 '
    const line = unit.repeat(Math.ceil(65536 / unit.length)).slice(0, 65536)
    expect(highlightHandle(line, DEFAULTS)).toBe(naive(line, DEFAULTS))
  })

  it('lines where several rules match, overlap and hide each other come out as the match-by-match reference', () => {
    // the reference for any colours: a kept match is wrapped in its rule's font and background
    // colour, or written as it is when the rule has neither
    const reference = (line: string, rules: Highlight[]): string => {
      let out = ''
      let pos = 0
      for (const k of keptMatches(line, rules)) {
        const set = [k.rule.fontColor && `38;2;${hexToRgb(k.rule.fontColor)}`, k.rule.backgroundColor && `48;2;${hexToRgb(k.rule.backgroundColor)}`]
        const reset = [k.rule.fontColor && '39', k.rule.backgroundColor && '49']
        const piece = line.slice(k.start, k.end)
        out += line.slice(pos, k.start) + (set.some(Boolean) ? `\x1b[${set.filter(Boolean).join(';')}m${piece}\x1b[${reset.filter(Boolean).join(';')}m` : piece)
        pos = k.end
      }
      return out + line.slice(pos)
    }
    const words = ['10.0.0.1:22', 'drwxr-xr-x', '12.5MiB', 'ls', '12:30:45', '42', 'abc', ' ', '7', 'cd', '-rw-r--r--', '1.2', ':']
    let seed = 7
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648)
    const lines = Array.from({ length: 60 }, () => Array.from({ length: 1 + (next() % 40) }, () => words[next() % words.length]).join(''))
    const lists: [string, Highlight[]][] = [
      ['the defaults', DEFAULTS],
      ['the defaults backwards', [...DEFAULTS].reverse()],
      ['a colourless rule first', [rule('\\d+', null), ...DEFAULTS]],
      ['background colours', [rule('\\d+:\\d+', '#102030', { backgroundColor: '#405060' }), rule('[a-z]+', null, { backgroundColor: '#0A0B0C' }), ...DEFAULTS]],
      ['a rule switched off among them', [rule('\\d', '#FF0000', { status: false }), ...DEFAULTS]],
    ]
    for (const [name, rules] of lists) {
      const enabled = rules.filter((r) => r.status)
      for (const line of lines) expect(highlightHandle(line, rules), `${name}: ${JSON.stringify(line)}`).toBe(reference(line, enabled))
      // and the lines as one chunk, each coloured on its own
      expect(highlightHandle(lines.join('\r\n'), rules), name).toBe(lines.map((l) => reference(l, enabled)).join('\r\n'))
    }
  })

  it('a chunk past the match budget is written uncoloured from there on', () => {
    const many = '1 '.repeat(MATCHES_PER_CHUNK + 10)
    const out = highlightHandle(`${many}\r\n7`, [rule('\\d', '#40E0D0')])
    const coloured = out.split('\x1b[38;2;').length - 1
    expect(coloured).toBe(MATCHES_PER_CHUNK - 1)
    expect(out.endsWith('\r\n7')).toBe(true)
  })

  // A short line is coloured once per chunk and its repeats take nothing from the budget, as long
  // as it is among the first 4096 distinct short lines of the chunk; later ones take their share.
  it.each<[string, string[], number]>([
    // 1 + 1000 lines of 100 matches each, far past the budget were each repeat to take its share
    ['a repeated line is coloured once and every repeat as it', [], 1001],
    // past the lines remembered, each repeat of a new line runs again: 655 lines of 100 fit
    ['a repeat after 4096 distinct lines takes its share again', Array.from({ length: 5000 }, (_, i) => Array.from(String(i), (d) => 'abcdefghij'[Number(d)]).join('')), 655],
  ])('%s', (_label, before, colouredLines) => {
    const matched = '1 '.repeat(100)
    const lines = [...before, ...Array.from({ length: 1001 }, () => matched)]
    const out = highlightHandle(lines.join('\r\n') + '\r\n', [rule('\\d', '#40E0D0')]).split('\r\n')
    expect(out).toHaveLength(lines.length + 1)
    expect(out.slice(0, before.length)).toEqual(before)
    const full = fg(TURQ, '1').concat(' ').repeat(100)
    const coloured = out.slice(before.length, -1).filter((l) => l === full).length
    expect(coloured).toBe(colouredLines)
    expect(out.at(-2)).toBe(colouredLines === 1001 ? full : matched)
    expect(out.at(-1)).toBe('')
  })

  it('a match spanning several colour sequences keeps them, among other matches', () => {
    const input = '1 a\x1b[1mb\x1b[0mc 2 \x1b[31m3\x1b[0m'
    const rules = [rule('abc', '#BA55D3'), rule('\\d', '#40E0D0')]
    expect(highlightHandle(input, rules)).toBe(
      `${fg(TURQ, '1')} ${fg(ORCHID, 'a')}\x1b[1m${fg(ORCHID, 'b')}\x1b[0m${fg(ORCHID, 'c')} ${fg(TURQ, '2')} \x1b[31m${fg(TURQ, '3')}\x1b[0m`,
    )
  })

  it('unterminated title starts do not swallow the text after them', () => {
    const input = '\x1b]0;a 1 \x1b]0;b 2 \x1b]0;c\x07 3'
    const tokens = parseTextWithAnsi(input)
    expect(tokens.filter((t) => t.type === 'ansi').map((t) => t.content)).toContain('\x1b]0;c\x07')
    expect(tokens.map((t) => t.content).join('')).toBe(input)
  })
})

describe('rules a chunk cannot match', () => {
  // Rules whose matches inside a line the chunk around it can hide: only a look at the line one by
  // one finds them.
  const LINE_BOUND: Highlight[] = [
    rule('^\\d', '#BA55D3'),
    rule('x$', '#FF6347'),
    rule('y(?!\\r)', '#FFF8B0'),
    rule('(?<!\\n)z', '#4682B4'),
    rule('(?=w)w', '#7CFC00'),
  ]

  it.each<[string, string, Highlight[], string]>([
    ['an anchored start matches each line', 'a\r\n2 b', LINE_BOUND, `a\r\n${fg(ORCHID, '2')} b`],
    ['an anchored end matches each line', 'ax\r\nb', LINE_BOUND, `a${fg('255;99;71', 'x')}\r\nb`],
    ['a look-ahead past the line end sees nothing there', 'y\r\nb', LINE_BOUND, `${fg('255;248;176', 'y')}\r\nb`],
    ['a look-behind before the line start sees nothing there', 'a\r\nz', LINE_BOUND, `a\r\n${fg('70;130;180', 'z')}`],
    ['a word boundary at the line ends', 'ls\r\nls', DEFAULTS, `${fg('70;130;180', 'ls')}\r\n${fg('70;130;180', 'ls')}`],
    ['a match only across lines colours nothing', 'a 1.2.\r\n3.4', [rule('\\d\\.\\s+\\d', '#40E0D0')], 'a 1.2.\r\n3.4'],
    ['a flood no rule matches comes back as it was', 'y\r\n'.repeat(1000), DEFAULTS, 'y\r\n'.repeat(1000)],
  ])('%s', (_label, input, rules, expected) => {
    expect(highlightHandle(input, rules)).toBe(expected)
  })

  it('a chunk is coloured as its lines are, each alone', () => {
    // a fixed pseudo-random sequence, so a failure shows again
    let seed = 7
    const next = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n)
    const pieces = ['1', '22', '.', ':', ' ', 'ls', 'x', 'y', 'z', 'w', 'KiB', 'drwxr-xr-x', '\n', '\r', '-', '\x1b[1m', '\x1b[0m']
    const rules = [...LINE_BOUND, ...DEFAULTS]
    for (let round = 0; round < 300; round++) {
      const lines = Array.from({ length: 1 + next(5) }, () => Array.from({ length: next(8) }, () => pieces[next(pieces.length)]).join('').split('\r\n').join('\n'))
      const chunk = lines.join('\r\n')
      expect(highlightHandle(chunk, rules), JSON.stringify(chunk)).toBe(lines.map((l) => highlightHandle(l, rules)).join('\r\n'))
    }
  })

  it.each<[string, boolean]>([
    ['\\b(\\d+)(\\.\\d+)?\\b', true],
    ['[^\\s"]*[^\\s:,.]', true],
    ['[\\]^$]x', true],
    ['[]^x', false],
    ['a[^]$', false],
    ['\\^\\$', true],
    ['(?:ab)(?<name>c)\\k<name>', true],
    ['^ab', false],
    ['ab$', false],
    ['a|^b', false],
    ['[a]^', false],
    ['a(?=b)', false],
    ['a(?!b)', false],
    ['(?<=a)b', false],
    ['(?<!a)b', false],
  ])('%s reads only its own line: %s', (source, expected) => {
    expect(lineLocal(source)).toBe(expected)
  })
})

describe('counted groups written out', () => {
  const matches = (source: string, text: string) => [...text.matchAll(new RegExp(source, 'g'))].map((m) => [m.index, m[0]])
  const texts = [
    'drwxr-xr-x 2 root 10.0.0.1:22 -rw-r--r-- lrwxrwxrwx 1.2.3 4.5.6.7.8 aaa ab abab ababab',
    '1.2.3.4 999.1.1.1:80 ---------- d-w--w--w- ]]] [x] \\ {3} (a)(a) rrr',
    '',
  ]
  it.each([
    // the default rules that took the interpreter
    ['(\\d+\\.){3}\\d+(:\\d+)?', '(\\d+\\.)(\\d+\\.)(\\d+\\.)\\d+(:\\d+)?'],
    ['(d|-|l|b|c|p|s)((r|-)(w|-)(x|-)){3}', '(d|-|l|b|c|p|s)((r|-)(w|-)(x|-))((r|-)(w|-)(x|-))((r|-)(w|-)(x|-))'],
    ['(?:ab){2}', '(?:ab)(?:ab)'],
    ['((a){2}b){2}', '((a)(a)b)((a)(a)b)'],
    // brackets inside a class or escaped are no group
    ['[(](b){2}', '[(](b)(b)'],
    ['\\(a\\){2}', '\\(a\\){2}'],
    ['[^)](a){2}', '[^)](a)(a)'],
    ['[]](a){2}', '[]](a)(a)'],
    // no exact count, or one not worth a copy
    ['(ab){2,3}', '(ab){2,3}'],
    ['(ab){1}', '(ab){1}'],
    ['(ab){2}?', '(ab){2}?'],
    ['(a){9}', '(a){9}'],
    ['a{3}', 'a{3}'],
    // a copy would change what the expression refers to or names
    ['(a)\\1(b){2}', '(a)\\1(b){2}'],
    ['(?<x>a){2}', '(?<x>a){2}'],
    ['(?<=a)(b){2}', '(?<=a)(b){2}'],
  ])('%s reads as %s and finds the same', (source, unrolled) => {
    expect(unrollCountedGroups(source)).toBe(unrolled)
    for (const text of texts) expect(matches(unrolled, text), text).toEqual(matches(source, text))
  })

  it('a written-out expression that would grow too long is left as it is', () => {
    const source = '(((((a|b){8}){8}){8}){8})'
    expect(unrollCountedGroups(source)).toBe(source)
  })

  it('the rules colour the same with their groups written out', () => {
    const rules = ['(\\d+\\.){3}\\d+(:\\d+)?', '(d|-|l|b|c|p|s)((r|-)(w|-)(x|-)){3}'].map((regular, order) => ({
      regular,
      fontColor: '#ff0000',
      backgroundColor: null,
      order,
      remark: '',
      status: true,
    }))
    const text = 'drwxr-xr-x 2 root root 10.1.2.3:22\r\n' + 'y\r\n'.repeat(50) + '-rw-r--r-- 1.2.3\r\n'
    const out = highlightHandle(text, rules)
    expect(out).toBe(
      text
        .replace('drwxr-xr-x', '\x1b[38;2;255;0;0mdrwxr-xr-x\x1b[39m')
        .replace('10.1.2.3:22', '\x1b[38;2;255;0;0m10.1.2.3:22\x1b[39m')
        .replace('-rw-r--r--', '\x1b[38;2;255;0;0m-rw-r--r--\x1b[39m'),
    )
  })
})

describe('parseTextWithAnsi and hexToRgb', () => {
  it('splits text and escape sequences', () => {
    expect(parseTextWithAnsi('a\x1b[1;31mb\x1b]0;t\x07c').map((t) => [t.type, t.content, t.length])).toEqual([
      ['text', 'a', 1],
      ['ansi', '\x1b[1;31m', 0],
      ['text', 'b', 1],
      ['ansi', '\x1b]0;t\x07', 0],
      ['text', 'c', 1],
    ])
  })
  it.each([
    ['#BA55D3', '186;85;211'],
    ['BA55D3', '186;85;211'],
    ['#40E0D080', '64;224;208'],
    [null, ''],
  ])('%s → %s', (c, out) => expect(hexToRgb(c)).toBe(out))
})

describe('incomplete trailing escape sequences', () => {
  it.each([
    ['plain', 'abc', ['abc', '']],
    ['complete CSI', 'a\x1b[0m', ['a\x1b[0m', '']],
    ['bare ESC', 'a\x1b', ['a', '\x1b']],
    ['CSI without final', 'a\x1b[01;3', ['a', '\x1b[01;3']],
    ['OSC without BEL', 'a\x1b]1337;CurrentDir=/tm', ['a', '\x1b]1337;CurrentDir=/tm']],
    ['OSC cut inside its ST', 'a\x1b]0;t 1\x1b', ['a', '\x1b]0;t 1\x1b']],
    ['OSC ended by BEL', 'a\x1b]0;t\x07b', ['a\x1b]0;t\x07b', '']],
    ['charset designation cut', 'a\x1b(', ['a', '\x1b(']],
    ['charset designation', 'a\x1b(Bc', ['a\x1b(Bc', '']],
  ])('%s', (_label, input, expected) => {
    expect(splitIncompleteTail(input)).toEqual(expected)
  })

  it('a tail longer than 1024 characters is written as it is', () => {
    const long = '\x1b]0;' + 'x'.repeat(1100)
    expect(splitIncompleteTail(long)).toEqual([long, ''])
  })

  it.each([3, 5, 6, 8, 9, 14])('a colour sequence split at %i renders as the unsplit one', (at) => {
    const whole = 'x \x1b[01;34m10\x1b[0m 20\r\n'
    const carry = new EscapeCarry()
    const split = [whole.slice(0, at), whole.slice(at)].map((c) => highlightHandle(carry.take(c), DEFAULTS)).join('')
    expect(split + carry.flush()).toBe(highlightHandle(whole, DEFAULTS))
    // without holding back, the number rule colours the sequence's own parameters
    const naive = highlightHandle(whole.slice(0, 8), DEFAULTS) + highlightHandle(whole.slice(8), DEFAULTS)
    expect(naive).not.toBe(highlightHandle(whole, DEFAULTS))
  })
})

describe('the rule cache', () => {
  afterEach(() => resetHighlightCache())

  it('until rules arrive every chunk is written unchanged and one request is in flight', async () => {
    let resolve: (v: Highlight[]) => void = () => {}
    const load = vi.fn(() => new Promise<Highlight[]>((r) => (resolve = r)))
    void loadHighlight(load)
    void loadHighlight(load)
    expect(load).toHaveBeenCalledTimes(1)
    expect(highlightOutput('42', false)).toBe('42')
    resolve([rule('\\d+', '#40E0D0')])
    await Promise.resolve()
    await Promise.resolve()
    await Promise.resolve()
    expect(getHighlightCache()).toHaveLength(1)
    expect(highlightOutput('42', false)).toBe(fg(TURQ, '42'))
    expect(highlightOutput('42', true)).toBe('42')
  })

  it('a failed load leaves the cache empty so the next chunk asks again', async () => {
    await loadHighlight(() => Promise.reject(new Error('x')))
    expect(getHighlightCache()).toBeNull()
    const load = vi.fn(async () => [])
    await loadHighlight(load)
    expect(load).toHaveBeenCalledTimes(1)
    expect(getHighlightCache()).toEqual([])
  })

  it('setHighlight replaces the rules at once', () => {
    setHighlight([rule('a', '#40E0D0')])
    expect(highlightOutput('a', false)).toBe(fg(TURQ, 'a'))
    setHighlight([])
    expect(highlightOutput('a', false)).toBe('a')
  })
})
