#!/usr/bin/env node
// Finds the import circles of the UI's sources: files that, through their static imports, import
// themselves again. In a circle one of the files runs before what it imports has run, so a value it
// takes at load time is still undefined; the layers of ui/src/README.md also forbid them.
//
// Counted: `import … from`, side-effect `import '…'` and `export … from` of the app's own files ('@/…'
// and relative paths), in .ts, .js, .mjs files and the <script> blocks of .vue files. Not counted:
// imports of types only (they are gone from the code that runs) and `import('…')`, which loads its
// module later, once every file has run (the route tables load their pages that way).
//
// Usage: node scripts/import-cycles.mjs [source folder, default src]; exits 1 when it finds a circle.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const SOURCE = /\.(ts|js|mjs|vue)$/
const CANDIDATES = ['', '.ts', '.vue', '.js', '.mjs', '/index.ts', '/index.vue', '/index.js']

// The bindings of an import are names, braces, commas, `* as`, `type`: the class keeps a match from
// running on through code that merely contains " from '".
const IMPORT_FROM = /^[ \t]*import\s+(type\s+)?([\w$*{}\s,]+?)\s+from\s*['"]([^'"]+)['"]/gm
const IMPORT_BARE = /^[ \t]*import\s*['"]([^'"]+)['"]/gm
const EXPORT_FROM = /^[ \t]*export\s+(type\s+)?(\*(?:\s+as\s+[\w$]+)?|\{[\w$\s,]*\})\s*from\s*['"]([^'"]+)['"]/gm

function sourceFiles(dir) {
  const out = []
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name.startsWith('.')) continue
    const path = join(dir, name)
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path))
    else if (SOURCE.test(name) && !name.endsWith('.d.ts')) out.push(path)
  }
  return out
}

/** The code of a file: a .vue file's <script> blocks, anything else whole. */
function code(file) {
  const text = readFileSync(file, 'utf8')
  if (!file.endsWith('.vue')) return text
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n')
}

/** `{ type A, type B }`: every name a type, so nothing of it is imported when the code runs. */
function typesOnly(bindings) {
  const braces = bindings.match(/^\{([\s\S]*)\}$/)
  if (!braces) return false
  const names = braces[1].split(',').map((n) => n.trim()).filter((n) => n !== '')
  return names.length > 0 && names.every((n) => /^type\s/.test(n))
}

/** The specifiers of the imports that run. */
export function runtimeImports(text) {
  const found = []
  for (const m of text.matchAll(IMPORT_FROM)) {
    if (!m[1] && !typesOnly(m[2].trim())) found.push(m[3])
  }
  for (const m of text.matchAll(IMPORT_BARE)) found.push(m[1])
  for (const m of text.matchAll(EXPORT_FROM)) {
    if (!m[1] && !typesOnly(m[2].trim())) found.push(m[3])
  }
  return found
}

/** The app's file a specifier names, or null for a package or a name that is no file here. */
function resolveImport(spec, from, root) {
  const bare = spec.replace(/\?.*$/, '')
  let base
  if (bare.startsWith('@/')) base = join(root, bare.slice(2))
  else if (bare.startsWith('./') || bare.startsWith('../')) base = resolve(dirname(from), bare)
  else return null
  for (const suffix of CANDIDATES) {
    const path = base + suffix
    if (existsSync(path) && statSync(path).isFile()) return path
  }
  return null
}

/** The import graph of the folder: each file's path relative to it → the files it imports. */
export function importGraph(root) {
  const graph = new Map()
  for (const file of sourceFiles(root)) {
    const targets = new Set()
    for (const spec of runtimeImports(code(file))) {
      const target = resolveImport(spec, file, root)
      if (target) targets.add(relative(root, target))
    }
    graph.set(relative(root, file), [...targets].sort())
  }
  return graph
}

/** One circle through `start` inside `members`, as the files in import order, `start` again last. */
function circleThrough(start, members, graph) {
  const from = new Map([[start, null]])
  const queue = [start]
  while (queue.length > 0) {
    const at = queue.shift()
    for (const next of graph.get(at) ?? []) {
      if (!members.has(next)) continue
      if (next === start) {
        const path = []
        for (let p = at; p !== null; p = from.get(p)) path.unshift(p)
        return [...path, start]
      }
      if (!from.has(next)) {
        from.set(next, at)
        queue.push(next)
      }
    }
  }
  return [start, start]
}

/**
 * The import circles of the folder: one a group of files that import each other, each given as one
 * circle through the group's first file (by name). Empty where there is none.
 */
export function importCycles(root) {
  const graph = importGraph(root)
  // Tarjan's strongly connected components, iterative: a deep chain of imports needs no deep stack.
  const index = new Map()
  const low = new Map()
  const onStack = new Set()
  const stack = []
  const groups = []
  let next = 0
  for (const origin of [...graph.keys()].sort()) {
    if (index.has(origin)) continue
    const work = [[origin, 0]]
    index.set(origin, next)
    low.set(origin, next++)
    stack.push(origin)
    onStack.add(origin)
    while (work.length > 0) {
      const frame = work[work.length - 1]
      const [node, i] = frame
      const edges = graph.get(node) ?? []
      if (i < edges.length) {
        frame[1] = i + 1
        const to = edges[i]
        if (!index.has(to)) {
          index.set(to, next)
          low.set(to, next++)
          stack.push(to)
          onStack.add(to)
          work.push([to, 0])
        } else if (onStack.has(to)) {
          low.set(node, Math.min(low.get(node), index.get(to)))
        }
        continue
      }
      work.pop()
      if (work.length > 0) {
        const parent = work[work.length - 1][0]
        low.set(parent, Math.min(low.get(parent), low.get(node)))
      }
      if (low.get(node) === index.get(node)) {
        const group = []
        let member
        do {
          member = stack.pop()
          onStack.delete(member)
          group.push(member)
        } while (member !== node)
        if (group.length > 1 || (graph.get(node) ?? []).includes(node)) groups.push(group.sort())
      }
    }
  }
  return groups
    .map((group) => circleThrough(group[0], new Set(group), graph))
    .sort((a, b) => a[0].localeCompare(b[0]))
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '../src'))
  const cycles = importCycles(root)
  for (const c of cycles) console.log(c.join(' → '))
  if (cycles.length > 0) {
    console.error(`${cycles.length} import circle(s) in ${root}`)
    process.exit(1)
  }
  console.log(`no import circle in ${root}`)
}
