import { readFileSync, readdirSync, statSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { createRequire } from 'node:module'
import type { Plugin } from 'vite'

const VIRTUAL_ID = 'virtual:norvik-icons'
const RESOLVED_ID = '\0' + VIRTUAL_ID
const require = createRequire(import.meta.url)

interface IconSet {
  prefix: string
  icons: Record<string, unknown>
  aliases?: Record<string, { parent: string }>
  width?: number
  height?: number
}

function sourceFiles(dir: string, out: string[] = []): string[] {
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry)
    if (statSync(path).isDirectory()) sourceFiles(path, out)
    else if (/\.(vue|ts)$/.test(entry) && !entry.endsWith('.test.ts')) out.push(path)
  }
  return out
}

function loadSet(prefix: string): IconSet | null {
  try {
    return JSON.parse(readFileSync(require.resolve(`@iconify-json/${prefix}/icons.json`), 'utf8')) as IconSet
  } catch {
    return null
  }
}

/** The icon names ("prefix:name") written as string literals anywhere in the sources. */
export function collectIconNames(texts: string[]): Map<string, Set<string>> {
  const found = new Map<string, Set<string>>()
  const literal = /["'`]([a-z0-9]+(?:-[a-z0-9]+)*):([a-z0-9]+(?:-[a-z0-9]+)*)["'`]/g
  for (const text of texts) {
    for (const m of text.matchAll(literal)) {
      if (!found.has(m[1])) found.set(m[1], new Set())
      found.get(m[1])!.add(m[2])
    }
  }
  return found
}

/** Only the icons the sources name (with the parents of aliases), so the bundle stays small. */
export function subsetOf(set: IconSet, names: Set<string>): IconSet | null {
  const icons: Record<string, unknown> = {}
  const aliases: Record<string, { parent: string }> = {}
  const add = (name: string, depth = 0): boolean => {
    if (depth > 8) return false
    if (set.icons[name]) {
      icons[name] = set.icons[name]
      return true
    }
    const alias = set.aliases?.[name]
    if (alias && add(alias.parent, depth + 1)) {
      aliases[name] = alias
      return true
    }
    return false
  }
  let any = false
  for (const name of names) any = add(name) || any
  if (!any) return null
  const out: IconSet = { prefix: set.prefix, icons, aliases }
  if (set.width) out.width = set.width
  if (set.height) out.height = set.height
  return out
}

/**
 * A set whose outlines are drawn in fixed black (the two-tone icon-park icons) would vanish on the
 * dark theme's surfaces: the black ink becomes the text colour around the icon, and the other
 * colours of an icon stay as drawn.
 */
export function withThemeInk(set: IconSet): IconSet {
  const icons: Record<string, unknown> = {}
  for (const [name, icon] of Object.entries(set.icons)) {
    const body = (icon as { body?: unknown }).body
    icons[name] =
      typeof body === 'string'
        ? { ...(icon as object), body: body.replace(/(fill|stroke)="#(?:000|000000)"/gi, '$1="currentColor"') }
        : icon
  }
  return { ...set, icons }
}

/**
 * Icons are bundled at build time from the installed icon sets, so the UI never asks a network icon
 * service for anything: the virtual module exports the subset the sources use.
 */
export function iconSubset(srcDir: string): Plugin {
  return {
    name: 'norvik-icon-subset',
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : null
    },
    load(id) {
      if (id !== RESOLVED_ID) return null
      const files = existsSync(srcDir) ? sourceFiles(srcDir) : []
      for (const f of files) this.addWatchFile(f)
      const names = collectIconNames(files.map((f) => readFileSync(f, 'utf8')))
      const sets: IconSet[] = []
      for (const [prefix, icons] of [...names.entries()].sort(([a], [b]) => (a < b ? -1 : 1))) {
        const set = loadSet(prefix)
        const subset = set && subsetOf(set, icons)
        if (subset) sets.push(withThemeInk(subset))
      }
      return `export default ${JSON.stringify(sets)}`
    },
  }
}
