import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

// The command list shared with the back end, whose own unit test checks the dispatcher against it.
// The UI reaches the back end through ui/src/service only; this file checks that from here, beside
// the other tests that read files of the repository, outside the page's type-checked sources.
const LIST = resolve(dirname(fileURLToPath(import.meta.url)), '../../src/plugin/commands.txt')
const listed = new Set(
  readFileSync(LIST, 'utf8')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.startsWith('#')),
)

const allSources = import.meta.glob<string>(['/src/**/*.ts', '/src/**/*.vue', '!/src/**/*.test.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
})
const serviceSources = Object.fromEntries(Object.entries(allSources).filter(([file]) => file.startsWith('/src/service/')))

/** Every `invoke(` call of a file, with the command name when it is a literal text. */
function invokeCalls(source: string): { name: string | null }[] {
  const calls: { name: string | null }[] = []
  for (const m of source.matchAll(/\binvoke\s*(?:<[^()]*?>)?\s*\(\s*(?:'([^']*)'|"([^"]*)"|`([^`$]*)`)?/g)) {
    calls.push({ name: m[1] ?? m[2] ?? m[3] ?? null })
  }
  return calls
}

describe('the command list', () => {
  const called = Object.entries(serviceSources).flatMap(([file, source]) => invokeCalls(source).map((c) => ({ file, ...c })))

  it('is read, and the service layer calls commands', () => {
    expect(listed.size).toBeGreaterThan(100)
    expect(called.length).toBeGreaterThan(0)
  })

  it('holds every command the service layer calls, each named as a literal text', () => {
    const unnamed = called.filter((c) => c.name === null).map((c) => c.file)
    const unlisted = called.filter((c) => c.name !== null && !listed.has(c.name)).map((c) => `${c.file}: ${c.name}`)
    expect(unnamed).toEqual([])
    expect(unlisted).toEqual([])
  })

  it('gives each command one function', () => {
    const seen = new Map<string, string[]>()
    for (const c of called) if (c.name) seen.set(c.name, [...(seen.get(c.name) ?? []), c.file])
    expect([...seen].filter(([, files]) => files.length > 1)).toEqual([])
  })

  it('is called from the service layer only; the shell client keeps its own built-ins', () => {
    const outside = Object.entries(allSources)
      .filter(([file]) => !file.startsWith('/src/service/') && !file.startsWith('/src/shell/'))
      .filter(([, source]) => invokeCalls(source).length > 0)
      .map(([file]) => file)
    expect(outside).toEqual([])
    const shellBackEndCalls = Object.entries(allSources)
      .filter(([file]) => file.startsWith('/src/shell/'))
      .flatMap(([file, source]) => invokeCalls(source).map((c) => ({ file, ...c })))
      .filter((c) => c.name !== null && !c.name.startsWith('plugin:'))
      .map((c) => `${c.file}: ${c.name}`)
    expect(shellBackEndCalls).toEqual([])
  })
})
