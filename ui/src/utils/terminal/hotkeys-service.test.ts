import { describe, expect, it } from 'vitest'
import { Subject } from 'rxjs'
import { getKeyName, getKeystrokeName, setPlatformKeyNames } from './hotkey-names'
import { HotkeysService, isFormFieldFocused, type HotkeyMap, type KeyEventLike } from './hotkeys-service'

const MAP: HotkeyMap = {
  'close-tab': ['Ctrl-Shift-W'],
  'broadcast-all-tabs': ['Ctrl-ALT-Shift-I'],
  'shortcut-plane': ['Alt-Alt'],
  'tab-1': ['Alt-1'],
  'previous-word': ['Ctrl-Left'],
  first: ['Ctrl-K'],
  second: ['Ctrl-K'],
}

const CODES: Record<string, string> = {
  Control: 'ControlLeft',
  Shift: 'ShiftLeft',
  Alt: 'AltLeft',
  W: 'KeyW',
  I: 'KeyI',
  K: 'KeyK',
  A: 'KeyA',
  '1': 'Digit1',
  ArrowLeft: 'ArrowLeft',
}

function harness(map: HotkeyMap = MAP, formField = false) {
  let clock = 1000
  const out = new Subject<string>()
  const emitted: string[] = []
  out.subscribe((a) => emitted.push(a))
  const held = new Set<string>()
  const service = new HotkeysService({ load: async () => map, output: out, now: () => clock, formFieldFocused: () => formField })
  service.setHotkeys(map)
  const ev = (key: string, extra: Partial<KeyEventLike> = {}): KeyEventLike => ({
    key: key.length === 1 ? key.toLowerCase() : key,
    code: CODES[key] ?? key,
    ctrlKey: held.has('Control'),
    metaKey: held.has('Meta'),
    altKey: held.has('Alt'),
    shiftKey: held.has('Shift'),
    isTrusted: true,
    ...extra,
  })
  return {
    service,
    emitted,
    wait: (ms: number) => (clock += ms),
    down(key: string, extra: Partial<KeyEventLike> = {}) {
      held.add(key)
      service.pushKeyEvent('keydown', ev(key, extra))
      return service.matchActiveHotkey()
    },
    up(key: string, extra: Partial<KeyEventLike> = {}) {
      held.delete(key)
      service.pushKeyEvent('keyup', ev(key, extra))
    },
    tap(key: string) {
      this.down(key)
      this.up(key)
    },
  }
}

describe('key names', () => {
  it.each([
    [{ key: 'Control', code: 'ControlLeft' }, 'Ctrl'],
    [{ key: 'w', code: 'KeyW' }, 'W'],
    [{ key: '!', code: 'Digit1' }, '1'],
    [{ key: 'ArrowLeft', code: 'ArrowLeft' }, 'Left'],
    [{ key: ',', code: 'Comma' }, ','],
    [{ key: '`', code: 'Backquote' }, '`'],
    [{ key: 'x', code: 'IntlBackslash' }, 'X'],
    [{ key: '<', code: 'IntlBackslash' }, '`'],
    [{ key: 'PageUp', code: 'PageUp' }, 'PageUp'],
    [{ key: 'Meta', code: 'MetaLeft' }, 'Super'],
  ])('%o → %s', (event, name) => {
    setPlatformKeyNames('linux')
    expect(getKeyName(event)).toBe(name)
  })

  it('modifiers come first in a fixed order, other keys as pressed', () => {
    setPlatformKeyNames('linux')
    expect(getKeystrokeName(['W', 'Shift', 'Ctrl'])).toBe('Ctrl-Shift-W')
    expect(getKeystrokeName(['Shift', 'Alt', 'Super', 'Ctrl', 'I'])).toBe('Ctrl-Super-Alt-Shift-I')
  })
})

describe('pushKeyEvent', () => {
  it.each([
    ['Ctrl, Shift, W', ['Control', 'Shift', 'W']],
    ['W, Shift, Ctrl', ['W', 'Shift', 'Control']],
    ['Shift, W, Ctrl', ['Shift', 'W', 'Control']],
  ])('Ctrl+Shift+W pressed as %s closes the tab on the last key-down', (_label, keys) => {
    const h = harness()
    let last: string | null = null
    for (const k of keys) last = h.down(k)
    expect(last).toBe('close-tab')
    expect(h.emitted).toEqual(['close-tab'])
  })

  it('the default chord written "Ctrl-ALT-Shift-I" matches Ctrl+Alt+Shift+I', () => {
    const h = harness()
    for (const k of ['Control', 'Alt', 'Shift']) h.down(k)
    expect(h.down('I')).toBe('broadcast-all-tabs')
  })

  it.each([
    [300, ['shortcut-plane']],
    [400, ['shortcut-plane']],
    [401, []],
  ])('Alt tapped twice %i ms apart fires %j', (pause, expected) => {
    const h = harness()
    h.tap('Alt')
    h.wait(pause)
    h.down('Alt')
    expect(h.emitted).toEqual(expected)
  })

  it('a chord 300 ms after another keystroke is read as a sequence, after 500 ms alone', () => {
    const h = harness()
    h.tap('A')
    h.wait(300)
    h.down('Control')
    h.down('Shift')
    expect(h.down('W')).toBeNull()
    h.up('W')
    h.up('Shift')
    h.up('Control')
    h.wait(500)
    h.down('Control')
    h.down('Shift')
    expect(h.down('W')).toBe('close-tab')
  })

  it('a key whose key-up was lost is forgotten after 2000 ms', () => {
    const h = harness()
    h.down('A') // its key-up never arrives
    h.wait(2001)
    h.down('Control')
    h.down('Shift')
    expect(h.down('W')).toBe('close-tab')
  })

  it('a key held less than 2000 ms still counts', () => {
    const h = harness()
    h.down('A')
    h.wait(1500)
    h.down('Control', { ctrlKey: true })
    h.down('Shift', { ctrlKey: true, shiftKey: true })
    expect(h.down('W', { ctrlKey: true, shiftKey: true })).toBeNull()
  })

  it('the same event seen twice (terminal and document) counts once, an equal new one again; untrusted events are ignored', () => {
    const h = harness()
    h.down('Control')
    h.down('Shift')
    const w: KeyEventLike = { key: 'W', code: 'KeyW', ctrlKey: true, metaKey: false, altKey: false, shiftKey: true, isTrusted: true }
    h.service.pushKeyEvent('keydown', w)
    h.service.pushKeyEvent('keydown', w)
    expect(h.emitted).toEqual(['close-tab'])
    // the key repeating: a new event, equal in every field (the engine's stamps are whole milliseconds)
    h.service.pushKeyEvent('keydown', { ...w })
    expect(h.emitted).toEqual(['close-tab', 'close-tab'])
    h.up('W')
    h.up('Shift')
    h.up('Control')
    h.wait(1000)
    h.down('Alt', { isTrusted: false })
    h.up('Alt', { isTrusted: false })
    h.down('Alt')
    expect(h.emitted).toEqual(['close-tab', 'close-tab'])
  })

  it('while a form field has the focus the match is reported but nothing is published', () => {
    const h = harness(MAP, true)
    h.down('Control')
    h.down('Shift')
    expect(h.down('W')).toBe('close-tab')
    expect(h.emitted).toEqual([])
  })

  it('two actions sharing a chord: the first in map order fires', () => {
    const h = harness()
    h.down('Control')
    expect(h.down('K')).toBe('first')
    expect(h.emitted).toEqual(['first'])
  })

  it('holding the modifiers, a second W fires again; releasing fires nothing', () => {
    const h = harness()
    h.down('Control')
    h.down('Shift')
    h.down('W')
    h.up('W')
    h.down('W')
    h.up('W')
    h.up('Shift')
    h.up('Control')
    expect(h.emitted).toEqual(['close-tab', 'close-tab'])
  })

  it('nothing matches before the map arrives', async () => {
    let resolve: (v: unknown) => void = () => {}
    const out = new Subject<string>()
    const emitted: string[] = []
    out.subscribe((a) => emitted.push(a))
      const service = new HotkeysService({ load: () => new Promise((r) => (resolve = r)), output: out, now: () => 0, formFieldFocused: () => false })
    const e = (key: string, code: string, ctrlKey: boolean): KeyEventLike => ({ key, code, ctrlKey, metaKey: false, altKey: false, shiftKey: false, isTrusted: true })
    service.pushKeyEvent('keydown', e('Control', 'ControlLeft', true))
    service.pushKeyEvent('keydown', e('k', 'KeyK', true))
    expect(service.matchActiveHotkey()).toBeNull()
    resolve({ x: ['Ctrl-K'] })
    await Promise.resolve()
    await Promise.resolve()
    expect(service.matchActiveHotkey()).toBe('x')
    expect(emitted).toEqual([])
  })
})

describe('isFormFieldFocused', () => {
  it.each([
    ['<input id="f">', true],
    ['<textarea id="f"></textarea>', true],
    ['<textarea id="f" class="xterm-helper-textarea"></textarea>', false],
    ['<div id="f" tabindex="0"></div>', false],
  ])('%s → %s', (html, expected) => {
    document.body.innerHTML = html
    ;(document.getElementById('f') as HTMLElement).focus()
    expect(isFormFieldFocused()).toBe(expected)
  })
})
