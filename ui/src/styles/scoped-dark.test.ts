import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { compileStyle, parse } from '@vue/compiler-sfc'

// A dark-theme rule in a scoped style must still name the element it styles. Written as
// `:global(html.dark) .x`, the compiler keeps only `html.dark` and the rule repaints the whole page
// instead of `.x`, so the dark theme never reaches the component.
function vueFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name)
    if (e.isDirectory()) return vueFiles(path)
    return e.name.endsWith('.vue') ? [path] : []
  })
}

const srcDir = join(__dirname, '..')

describe('scoped dark-theme rules', () => {
  const files = vueFiles(srcDir)
  it.each(files.filter((f) => readFileSync(f, 'utf8').includes('html.dark')).map((f) => [f.slice(srcDir.length + 1), f]))(
    '%s keeps its element in every html.dark rule',
    (_, file) => {
      const { descriptor } = parse(readFileSync(file, 'utf8'), { filename: file })
      for (const style of descriptor.styles) {
        const { code, errors } = compileStyle({ source: style.content, filename: file, id: 'data-v-test', scoped: style.scoped })
        expect(errors).toEqual([])
        const bare = code.match(/(^|[},])\s*html\.dark\s*[{,]/gm) ?? []
        expect(bare).toEqual([])
        if (style.scoped) expect(code).toMatch(/html\.dark \S*\[data-v-test\]/)
      }
    },
  )
})
