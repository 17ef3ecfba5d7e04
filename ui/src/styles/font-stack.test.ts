import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const css = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'index.css'), 'utf8')

/** The named families of the UI's font stack, in order. */
function fontStack(): string[] {
  const value = /--norvik-font-family:\s*([^;]+);/.exec(css)![1]
  return value.split(',').map((f) => f.trim().replace(/^['"]|['"]$/g, ''))
}

describe('the UI font stack', () => {
  it('ends in a CJK family that this machine has, covering Chinese', () => {
    const stack = fontStack()
    expect(stack.at(-1)).toBe('sans-serif')
    const family = stack.at(-2)!
    // the fonts a Chinese desktop already has come first, so they keep winning there
    expect(stack.indexOf(family)).toBeGreaterThan(stack.indexOf('Microsoft YaHei'))
    // fc-match always answers with something; only the family asked for, with Chinese coverage, counts
    const matched = execFileSync('fc-match', ['--format=%{family}', `${family}:lang=zh`], { encoding: 'utf8' })
    expect(matched.split(',')).toContain(family)
    const covering = execFileSync('fc-list', [`${family}:lang=zh`, 'family'], { encoding: 'utf8' })
    expect(covering).toContain(family)
  })
})
