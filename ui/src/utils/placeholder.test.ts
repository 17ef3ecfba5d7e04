import { describe, expect, it } from 'vitest'
import { extractPlaceholders, normalizeLineEnds, resolvePlaceholders, syncParameters } from './placeholder'

describe('placeholders', () => {
  it.each([
    ['echo {{user}}@{{host}}', ['user', 'host']],
    ['{{a}} {{a}}', ['a']],
    ['# {{x}}\n  # {{y}}\necho {{user}}', ['user']],
    ['{{ spaced name }}', [' spaced name ']],
    ['{{open', []],
    ['{{a}\n}}', []], // a placeholder lives on one line
    ['x\r\n{{win}}\r{{mac}}', ['win', 'mac']],
  ])('extracts the parameters of %j', (text, names) => {
    expect(extractPlaceholders(text)).toEqual(names)
  })

  it.each([
    ['{{a}}-{{b}}', { a: '1' }, '1-b'],
    ['x{{ }}y', {}, 'xy'],
    ['# {{x}}\necho {{user}}@{{host}}', { user: 'nvtest', host: '127.0.0.1' }, 'echo nvtest@127.0.0.1'],
    ['{{a}}', { a: '{{b}}' }, '{{b}}'], // inserted text is not scanned again
    ['{{a}} {{unclosed', { a: 'v' }, 'v {{unclosed'],
    ['a\r\nb', {}, 'a\nb'],
  ])('resolves %j', (text, values, out) => {
    expect(resolvePlaceholders(text, values)).toBe(out)
  })

  it('normalises line ends', () => {
    expect(normalizeLineEnds('a\r\nb\rc\n')).toBe('a\nb\nc\n')
  })

  it('keeps the parameter list in line with the placeholders', () => {
    const start = syncParameters([], 'ssh {{user}}@{{host}}')
    expect(start.map((a) => a.name)).toEqual(['user', 'host'])
    const withDefault = start.map((a) => (a.name === 'host' ? { ...a, defaultValue: '127.0.0.1' } : a))
    // a rename replaces the parameter in place and its default goes with the old name
    expect(syncParameters(withDefault, 'ssh {{user}}@{{hostname}}')).toEqual([
      { name: 'user', desc: null, defaultValue: null },
      { name: 'hostname', desc: null, defaultValue: null },
    ])
    // two placeholders removed by one edit: both parameters go
    const three = syncParameters([], '{{a}} {{b}} {{c}}')
    expect(syncParameters(three, '{{b}}').map((a) => a.name)).toEqual(['b'])
    // an added one is appended, survivors keep their defaults
    expect(syncParameters(withDefault, '{{host}} {{user}} {{port}}')).toEqual([
      { name: 'user', desc: null, defaultValue: null },
      { name: 'host', desc: null, defaultValue: '127.0.0.1' },
      { name: 'port', desc: null, defaultValue: null },
    ])
  })
})
