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
const inService = (file: string) => file.startsWith('/src/service/')
const inShell = (file: string) => file.startsWith('/src/shell/')
const serviceSources = Object.entries(allSources).filter(([file]) => inService(file))

/**
 * A service file may pass every call of an area through one wrapper of its own (`function
 * cloudCall<T>(cmd: string, …)` that shows the failure): its calls name the command as `invoke`'s do.
 */
const wrappers = [
  'invoke',
  ...serviceSources.flatMap(([, source]) => [...source.matchAll(/function\s+(\w+)\s*(?:<[^()]*?>)?\s*\(\s*cmd\s*:\s*string/g)].map((m) => m[1])),
]

interface Call {
  file: string
  /** The command name when the call names it as a literal text. */
  name: string | null
  /** A wrapper handing its own `cmd` on. */
  forwards: boolean
}

function calls(file: string, source: string, callees: string[]): Call[] {
  const found: Call[] = []
  const callee = new RegExp(
    String.raw`(?<!function\s+)\b(?:${callees.join('|')})\s*(?:<[^()]*?>)?\s*\(\s*(?:'([^']*)'|"([^"]*)"|\x60([^\x60$]*)\x60|(cmd)\b)?`,
    'g',
  )
  for (const m of source.matchAll(callee)) found.push({ file, name: m[1] ?? m[2] ?? m[3] ?? null, forwards: m[4] !== undefined })
  return found
}

describe('the command list', () => {
  const called = serviceSources.flatMap(([file, source]) => calls(file, source, wrappers))

  it('is read, and the service layer calls commands', () => {
    expect(listed.size).toBeGreaterThan(100)
    expect(called.length).toBeGreaterThan(0)
  })

  it('holds every command the service layer calls, each named as a literal text', () => {
    const unnamed = called.filter((c) => c.name === null && !c.forwards).map((c) => c.file)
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
      .filter(([file]) => !inService(file) && !inShell(file))
      .filter(([file, source]) => calls(file, source, ['invoke']).length > 0)
      .map(([file]) => file)
    expect(outside).toEqual([])
    const shellBackEndCalls = Object.entries(allSources)
      .filter(([file]) => inShell(file))
      .flatMap(([file, source]) => calls(file, source, ['invoke']))
      .filter((c) => c.name !== null && !c.name.startsWith('plugin:'))
      .map((c) => `${c.file}: ${c.name}`)
    expect(shellBackEndCalls).toEqual([])
  })
})
