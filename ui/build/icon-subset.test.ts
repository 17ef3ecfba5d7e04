import { describe, expect, it } from 'vitest'
import { collectIconNames, subsetOf, withThemeInk } from './icon-subset'

describe('icon subset', () => {
  it('finds the icon names written as literals, and nothing else', () => {
    const found = collectIconNames([
      `<SvgIcon icon="line-md:loading-twotone-loop" />`,
      `const a = 'mdi:terminal'; const b = \`material-symbols:close\``,
      `const c = "plugin:window|minimize"; const d = 'http://x'; const e = "a:b:c"`,
      `{ icon: 'mdi:docker' }`,
    ])
    expect(Object.fromEntries([...found].map(([k, v]) => [k, [...v].sort()]))).toEqual({
      'line-md': ['loading-twotone-loop'],
      mdi: ['docker', 'terminal'],
      'material-symbols': ['close'],
    })
  })

  it('keeps the named icons and the parents of aliases, and drops unknown names', () => {
    const set = {
      prefix: 'x',
      width: 24,
      height: 24,
      icons: { a: { body: '<a/>' }, b: { body: '<b/>' }, c: { body: '<c/>' } },
      aliases: { 'a-alias': { parent: 'a' }, 'alias-of-alias': { parent: 'a-alias' } },
    }
    expect(subsetOf(set, new Set(['b', 'alias-of-alias', 'missing']))).toEqual({
      prefix: 'x',
      width: 24,
      height: 24,
      icons: { a: { body: '<a/>' }, b: { body: '<b/>' } },
      aliases: { 'a-alias': { parent: 'a' }, 'alias-of-alias': { parent: 'a-alias' } },
    })
    expect(subsetOf(set, new Set(['missing']))).toBeNull()
  })

  it('draws fixed black outlines in the text colour and keeps every other colour', () => {
    const set = {
      prefix: 'x',
      icons: {
        edit: { body: '<g stroke="#000"><path fill="#2F88FF" d="M1"/><path stroke="#fff" d="M2"/></g>' },
        cut: { body: '<path fill="#000000" stroke="#000" d="M3"/>', width: 48 },
        plain: { body: '<path fill="currentColor" d="M4"/>' },
      },
    }
    expect(withThemeInk(set).icons).toEqual({
      edit: { body: '<g stroke="currentColor"><path fill="#2F88FF" d="M1"/><path stroke="#fff" d="M2"/></g>' },
      cut: { body: '<path fill="currentColor" stroke="currentColor" d="M3"/>', width: 48 },
      plain: { body: '<path fill="currentColor" d="M4"/>' },
    })
  })
})
