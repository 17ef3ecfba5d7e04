import { describe, expect, it } from 'vitest'
import type { Component } from 'vue'
import { viewResolver } from './views'

type Loaded = Component & { name?: string; setup?: unknown; render?: unknown }

// The pages the session list does not show are loaded on first use; each must still reach the
// router under its route's name, which keep-alive tells cached pages apart by.
describe('page components', () => {
  it.each([
    ['norvik_session', 'eager', () => import('@/views/session/index.vue')],
    ['norvik_env', 'lazy', () => import('@/views/env/index.vue')],
    ['norvik_shortcut-cmd', 'lazy', () => import('@/views/shortcut-cmd/index.vue')],
    ['setting', 'lazy', () => import('@/views/setting/index.vue')],
    ['norvik_docker', 'lazy', () => import('@/views/docker/index.vue')],
    ['not-found', 'lazy', () => import('@/views/exception/404.vue')],
  ] as const)('%s is %s and carries its route name', async (name, kind, original) => {
    const source = viewResolver.view(name)
    expect(source).toBeDefined()
    // a compiled page is an object; a function is the loader of one
    expect(typeof source === 'function' ? 'lazy' : 'eager').toBe(kind)
    const page = (typeof source === 'function' ? await (source as () => Promise<Loaded>)() : source) as Loaded
    const real = (await original()).default as Loaded
    expect(page.name).toBe(name)
    expect(page.setup ?? page.render).toBe(real.setup ?? real.render)
    expect(page).not.toBe(real)
  })

  it('knows no page for a name no route has', () => {
    expect(viewResolver.view('norvik_nothing')).toBeUndefined()
  })
})
