import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterEach, describe, expect, it } from 'vitest'
// @ts-expect-error a plain script of the repository, run by node as well; it has no type declarations
import { importCycles } from './import-cycles.mjs'

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '../src')

describe('import circles', () => {
  it('the UI has none', () => {
    expect(importCycles(SRC)).toEqual([])
  })

  let dir = ''
  afterEach(() => {
    if (dir) rmSync(dir, { recursive: true, force: true })
    dir = ''
  })

  function tree(files: Record<string, string>) {
    dir = mkdtempSync(join(tmpdir(), 'import-cycles-'))
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(dirname(join(dir, name)), { recursive: true })
      writeFileSync(join(dir, name), text)
    }
    return dir
  }

  it.each<[string, Record<string, string>, string[][]]>([
    [
      'a service and a page module through the alias and a relative path',
      {
        'service/update.ts': "import { check } from '@/views/update'\nexport const list = 1\n",
        'views/update.ts': "import { list } from '../service/update'\nexport function check() {}\n",
      },
      [['service/update.ts', 'views/update.ts', 'service/update.ts']],
    ],
    [
      'imports of types only run nothing',
      {
        'a.ts': "import type { B } from './b'\nimport { type C } from './c'\nexport type A = 1\n",
        'b.ts': "import { type A } from './a'\nexport type B = 1\n",
        'c.ts': "export type { A } from './a'\nexport type C = 1\n",
      },
      [],
    ],
    [
      'one value beside types is imported',
      {
        'a.ts': "import {\n  type B,\n  b,\n} from './b'\nexport const a = b\n",
        'b.ts': "import { a } from './a'\nexport type B = 1\nexport const b = 1\n",
      },
      [['a.ts', 'b.ts', 'a.ts']],
    ],
    [
      'a later import() loads once everything has run',
      {
        'routes.ts': "export const routes = [() => import('./page.vue')]\n",
        'page.vue': "<script setup lang=\"ts\">\nimport { routes } from './routes'\n</script>\n<template><p>x</p></template>\n",
      },
      [],
    ],
    [
      're-exports, a folder index and a .vue script block',
      {
        'store/index.ts': "export * from './tab'\n",
        'store/tab.ts': "import Frame from '@/frame.vue'\nexport const tab = Frame\n",
        'frame.vue': "<template><p>x</p></template>\n<script lang=\"ts\">\nexport { tab } from '@/store'\n</script>\n",
      },
      [['frame.vue', 'store/index.ts', 'store/tab.ts', 'frame.vue']],
    ],
    [
      'a side-effect import and a file importing itself',
      {
        'a.ts': "import './b'\n",
        'b.ts': "import '@/a.ts?raw'\n",
        'self.ts': "import { x } from './self'\nexport const x = 1\n",
      },
      [['a.ts', 'b.ts', 'a.ts'], ['self.ts', 'self.ts']],
    ],
    [
      'packages, a comment and text that reads like an import',
      {
        'a.ts': "import { ref } from 'vue'\n// import { b } from './b'\nexport const a = \"copied from './b'\"\n",
        'b.ts': "import { a } from './a'\n",
      },
      [],
    ],
  ])('%s', (_, files, expected) => {
    expect(importCycles(tree(files))).toEqual(expected)
  })
})
