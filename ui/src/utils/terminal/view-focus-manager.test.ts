import { describe, expect, it } from 'vitest'
import { clearAllViewFocus } from '@/utils/view-focus'
import { FocusKind, ViewFocusManager, viewFocusManager } from './view-focus-manager'

describe('view focus', () => {
  it('at most one record holds a kind other than "none"', () => {
    const m = new ViewFocusManager()
    const a = m.createView('a')
    const b = m.createView('b')
    const seen: (FocusKind | undefined)[] = []
    a.focused$.subscribe((k) => seen.push(k))
    a.emitFocused(FocusKind.TERMINAL)
    b.emitFocused(FocusKind.FILE_MANAGER)
    expect([a.focused_, b.focused_]).toEqual([FocusKind.NONE, FocusKind.FILE_MANAGER])
    b.emitFocused(FocusKind.NONE)
    expect(a.focused_).toBe(FocusKind.NONE)
    expect(seen).toEqual([undefined, FocusKind.TERMINAL, FocusKind.NONE])
  })

  it('a replaced record cannot unregister its successor', () => {
    const m = new ViewFocusManager()
    const old = m.createView('k')
    const fresh = m.createView('k')
    old.destroy()
    expect(m.views.get('k')).toBe(fresh)
    fresh.destroy()
    expect(m.views.has('k')).toBe(false)
  })

  it('the frame\'s clear-all reaches the window\'s manager', () => {
    const r = viewFocusManager.createView('x')
    r.emitFocused(FocusKind.TERMINAL)
    clearAllViewFocus()
    expect(r.focused_).toBe(FocusKind.NONE)
    r.destroy()
  })
})
