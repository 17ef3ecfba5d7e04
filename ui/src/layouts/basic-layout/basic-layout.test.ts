import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import BasicLayout from './index.vue'
import { OPAQUE_WINDOW_ATTRIBUTE, squareWindowCorners } from './window-corners'

// The parts of the layout that draw its content have pages and stores of their own; the corners
// are the layout's frame alone.
const stubs = { GlobalSider: true, GlobalTab: true, GlobalSideTab: true, GlobalContent: true, BackTop: true }

describe('window corners', () => {
  afterEach(() => document.documentElement.removeAttribute(OPAQUE_WINDOW_ATTRIBUTE))

  it.each([
    ['an opaque window (no compositor)', true, true],
    ['a window that shows what lies behind it', false, false],
  ])('%s: square corners %s', (_what, opaque, square) => {
    if (opaque) document.documentElement.setAttribute(OPAQUE_WINDOW_ATTRIBUTE, '')
    expect(squareWindowCorners()).toBe(square)
    setActivePinia(createPinia())
    const layout = mount(BasicLayout, { global: { stubs } })
    expect(layout.find('.admin-layout').classes('square-corners')).toBe(square)
    layout.unmount()
  })
})
