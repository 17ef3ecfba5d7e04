import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { getKeyName, getKeystrokeName } from '@/utils/terminal/hotkey-names'
import { chordTaken, withChord } from './hotkey-map'
import { HotkeyRecorder, type RecorderDeps } from './recorder'

// key → code, as a US keyboard reports them
const CODES: Record<string, string> = {
  Control: 'ControlLeft',
  Shift: 'ShiftLeft',
  Alt: 'AltLeft',
  Meta: 'MetaLeft',
  w: 'KeyW',
  W: 'KeyW',
  k: 'KeyK',
  K: 'KeyK',
  '1': 'Digit1',
  '!': 'Digit1',
}
const ev = (key: string) => ({ key, code: CODES[key] ?? key, preventDefault: vi.fn(), stopPropagation: vi.fn() })

describe('chord map helpers', () => {
  const map = { 'close-tab': ['Ctrl-Shift-W'], copy: ['Ctrl-Shift-C'], bc: ['Ctrl-ALT-Shift-I'] }
  it.each([
    ['copy', undefined, 'Ctrl-Shift-W', true],
    ['copy', undefined, 'ctrl-alt-shift-i', true],
    ['close-tab', 'Ctrl-Shift-W', 'Ctrl-Shift-W', false],
    ['copy', 'Ctrl-Shift-C', 'Ctrl-Shift-W', true],
    ['copy', undefined, 'Ctrl-Shift-K', false],
  ])('%s replacing %s by %s: taken %s', (action, old, chord, taken) => {
    expect(chordTaken(map, action, old, chord)).toBe(taken)
  })

  it('replaces in place or appends', () => {
    expect(withChord(['A', 'B', 'C'], 'B', 'X')).toEqual(['A', 'X', 'C'])
    expect(withChord(['A'], undefined, 'X')).toEqual(['A', 'X'])
  })
})

describe('HotkeyRecorder', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function setup(map: Record<string, string[]> = { 'close-tab': ['Ctrl-Shift-W'], copy: ['Ctrl-Shift-C'] }, free = true) {
    const deps = {
      keyName: getKeyName,
      strokeName: getKeystrokeName,
      map: () => map,
      check: vi.fn(async () => free),
      store: vi.fn(async () => {}),
      refresh: vi.fn(),
      taken: vi.fn(),
    } satisfies RecorderDeps
    return { deps, recorder: new HotkeyRecorder(deps) }
  }

  const press = (r: HotkeyRecorder, down: string[], up: string[]) => {
    for (const k of down) r.keyDown(ev(k))
    for (const k of up) r.keyUp(ev(k))
  }

  it('commits 1000 ms after the last counted release, not before', async () => {
    const { recorder, deps } = setup()
    recorder.open('close-tab')
    press(recorder, ['Control', 'Shift', 'k'], ['Shift', 'k', 'Control'])
    expect(recorder.state.hotkey).toBe('Ctrl-Shift-K')
    await vi.advanceTimersByTimeAsync(999)
    expect(deps.check).not.toHaveBeenCalled()
    expect(recorder.state.commitProgress).toBe(100)
    await vi.advanceTimersByTimeAsync(1)
    expect(deps.check).toHaveBeenCalledWith('Ctrl-Shift-K')
    expect(deps.store).toHaveBeenCalledWith('close-tab', ['Ctrl-Shift-W', 'Ctrl-Shift-K'])
    expect(deps.refresh).toHaveBeenCalledOnce()
    expect(recorder.state.visible).toBe(false)
  })

  it('records a chord once whatever order its keys are released in', () => {
    for (const up of [['w', 'Shift', 'Control'], ['Control', 'w', 'Shift'], ['Shift', 'Control', 'w']]) {
      const { recorder } = setup()
      recorder.open('copy')
      press(recorder, ['Shift', 'Control', 'W'], up)
      expect(recorder.state.sequence).toEqual(['Ctrl-Shift-W'])
    }
  })

  it('joins taps within the wait into a sequence and restarts the bar', async () => {
    const { recorder } = setup()
    recorder.open('copy')
    press(recorder, ['Alt'], ['Alt'])
    await vi.advanceTimersByTimeAsync(700)
    expect(recorder.state.commitProgress).toBeGreaterThan(0)
    press(recorder, ['Alt'], ['Alt'])
    expect(recorder.state.hotkey).toBe('Alt-Alt')
    expect(recorder.state.commitProgress).toBe(0)
  })

  it.each([
    ['exactly', { copy: ['Ctrl-Shift-C'], x: ['Ctrl-Shift-K'] }, true],
    ['by letter case only', { copy: ['Ctrl-Shift-C'], x: ['ctrl-SHIFT-k'] }, true],
    ['by the back end', { copy: ['Ctrl-Shift-C'] }, false],
  ])('a chord taken %s leaves the recorder open and empty', async (_, map, free) => {
    const { recorder, deps } = setup(map, free)
    recorder.open('copy', 'Ctrl-Shift-C')
    press(recorder, ['Control', 'Shift', 'k'], ['k', 'Shift', 'Control'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(deps.taken).toHaveBeenCalledOnce()
    expect(deps.store).not.toHaveBeenCalled()
    expect(recorder.state).toMatchObject({ visible: true, hotkey: '', sequence: [], commitProgress: 0 })
    await vi.advanceTimersByTimeAsync(5000)
    expect(deps.taken).toHaveBeenCalledOnce()
  })

  it('closes without any call when the same chord is recorded again, letter case aside', async () => {
    const { recorder, deps } = setup({ x: ['ctrl-shift-w'] })
    recorder.open('x', 'ctrl-shift-w')
    press(recorder, ['Control', 'Shift', 'w'], ['w', 'Shift', 'Control'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(recorder.state.visible).toBe(false)
    expect(deps.check).not.toHaveBeenCalled()
    expect(deps.store).not.toHaveBeenCalled()
  })

  it('replaces the edited chord in place', async () => {
    const { recorder, deps } = setup({ paste: ['Ctrl-Shift-V', 'Ctrl-V', 'Shift-Insert'] })
    recorder.open('paste', 'Ctrl-V')
    press(recorder, ['Control', 'k'], ['k', 'Control'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(deps.store).toHaveBeenCalledWith('paste', ['Ctrl-Shift-V', 'Ctrl-K', 'Shift-Insert'])
  })

  it('commits once under a slow check, and keys pressed meanwhile start nothing', async () => {
    const { recorder, deps } = setup()
    let answer: (free: boolean) => void = () => {}
    deps.check.mockImplementation(() => new Promise<boolean>((r) => (answer = r)))
    recorder.open('copy')
    press(recorder, ['Control', 'k'], ['k', 'Control'])
    await vi.advanceTimersByTimeAsync(1000)
    press(recorder, ['Alt'], ['Alt'])
    await vi.advanceTimersByTimeAsync(3000)
    expect(deps.check).toHaveBeenCalledOnce()
    answer(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(deps.store).toHaveBeenCalledOnce()
    expect(deps.store).toHaveBeenCalledWith('copy', ['Ctrl-Shift-C', 'Ctrl-K'])
  })

  it('keeps the text and runs no timer when the store fails; a cancel during a check stores nothing', async () => {
    const failing = setup()
    failing.deps.store.mockRejectedValue(new Error('db'))
    failing.recorder.open('copy')
    press(failing.recorder, ['Control', 'k'], ['k', 'Control'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(failing.recorder.state).toMatchObject({ visible: true, hotkey: 'Ctrl-K' })
    expect(failing.deps.refresh).not.toHaveBeenCalled()
    expect(vi.getTimerCount()).toBe(0)

    const cancelled = setup()
    let answer: (free: boolean) => void = () => {}
    cancelled.deps.check.mockImplementation(() => new Promise<boolean>((r) => (answer = r)))
    cancelled.recorder.open('copy')
    press(cancelled.recorder, ['Control', 'k'], ['k', 'Control'])
    await vi.advanceTimersByTimeAsync(1000)
    cancelled.recorder.cancel()
    answer(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(cancelled.deps.store).not.toHaveBeenCalled()
  })

  it('stops every key event at the dialog', () => {
    const { recorder } = setup()
    recorder.open('copy')
    const e = ev('k')
    recorder.keyDown(e)
    recorder.keyUp(e)
    expect(e.preventDefault).toHaveBeenCalledTimes(2)
    expect(e.stopPropagation).toHaveBeenCalledTimes(2)
  })
})
