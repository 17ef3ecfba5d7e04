import { Subject } from 'rxjs'
import { getHotkeys } from '@/service/setting'
import { hotkey$ as sharedHotkey$ } from '@/utils/hotkey'
import { getKeyName, getKeystrokeName, platformKeyNames } from './hotkey-names'

/** Action identifier → its chord texts, in the order the back end gave them. */
export type HotkeyMap = Record<string, string[]>

export const SEQUENCE_TIMEOUT_MS = 400
export const MAX_SEQUENCE_LENGTH = 4
/** A key whose key-up never came (focus left the window) stops counting as held after this. */
export const HELD_KEY_FORGET_MS = 2000

export interface KeyEventLike {
  key: string
  code: string
  ctrlKey: boolean
  metaKey: boolean
  altKey: boolean
  shiftKey: boolean
  isTrusted: boolean
}

export interface HotkeysServiceOptions {
  /** Reads the whole map; `get_hotkeys` by default. */
  load?: () => Promise<unknown>
  /** Where matched actions are published. */
  output?: Subject<string>
  /** Monotonic milliseconds. */
  now?: () => number
  /** Whether a form field has the keyboard focus (emissions are then dropped). */
  formFieldFocused?: () => boolean
}

/** The emulator's own input element takes every keystroke of a terminal; it is not a form field. */
export function isFormFieldFocused(doc: Document = document): boolean {
  const el = doc.activeElement as HTMLElement | null
  if (!el) return false
  if (el.classList?.contains('xterm-helper-textarea')) return false
  const tag = el.tagName
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true
}

function readMap(value: unknown): HotkeyMap {
  const map: HotkeyMap = {}
  if (!value || typeof value !== 'object' || Array.isArray(value)) return map
  for (const [action, chords] of Object.entries(value as Record<string, unknown>)) {
    map[action] = Array.isArray(chords) ? chords.filter((c): c is string => typeof c === 'string') : []
  }
  return map
}

export function loadHotkeyMap(): Promise<unknown> {
  return getHotkeys(null)
}

export class HotkeysService {
  readonly hotkey$: Subject<string>
  private hotKeys: HotkeyMap = {}
  /** Key name → when it was registered; a Map keeps the order of pressing. */
  private pressedKeys = new Map<string, number>()
  private pressedKeystroke: string | null = null
  private lastKeystrokes: { name: string; time: number }[] = []
  private recognitionPhase = false
  private pressedHotkey: string | null = null
  /**
   * The event handled last. The terminal's key handler and the document listener both report each
   * event; the same object seen again is skipped. Time stamps cannot tell them apart: the engine
   * gives key events millisecond stamps, and a fast chord carries several keys in one millisecond.
   */
  private lastEvent: KeyEventLike | null = null
  private readonly load: () => Promise<unknown>
  private readonly now: () => number
  private readonly formFieldFocused: () => boolean
  private loadSeq = 0

  constructor(options: HotkeysServiceOptions = {}) {
    this.hotkey$ = options.output ?? new Subject<string>()
    this.load = options.load ?? loadHotkeyMap
    this.now = options.now ?? (() => performance.now())
    this.formFieldFocused = options.formFieldFocused ?? (() => isFormFieldFocused())
    void this.refreshHotkeys()
  }

  /** Until the first answer nothing matches; a failed load keeps the previous map. */
  async refreshHotkeys(): Promise<void> {
    const seq = ++this.loadSeq
    try {
      const value = await this.load()
      // A slower earlier load must not replace a newer map.
      if (seq === this.loadSeq) this.hotKeys = readMap(value)
    } catch (e) {
      console.error('loading the hotkeys failed:', e)
    }
  }

  setHotkeys(map: HotkeyMap): void {
    this.loadSeq++
    this.hotKeys = readMap(map)
  }

  getCurrentKeystrokes(): string[] {
    const now = this.now()
    const names = this.lastKeystrokes.filter((k) => now - k.time <= SEQUENCE_TIMEOUT_MS).map((k) => k.name)
    if (this.pressedKeystroke) names.push(this.pressedKeystroke)
    return names
  }

  matchActiveHotkey(): string | null {
    const current = this.getCurrentKeystrokes()
    if (!current.length) return null
    const text = current.join('-').toLowerCase()
    for (const [action, chords] of Object.entries(this.hotKeys)) {
      if (chords.some((c) => c.toLowerCase() === text)) return action
    }
    return null
  }

  pushKeyEvent(type: 'keydown' | 'keyup', event: KeyEventLike): void {
    if (!event.isTrusted || event === this.lastEvent) return
    const now = this.now()
    for (const [name, at] of this.pressedKeys) {
      if (now - at > HELD_KEY_FORGET_MS) this.pressedKeys.delete(name)
    }
    const name = getKeyName(event)
    let completed = false
    if (type === 'keydown') {
      this.pressedKeys.set(name, now)
      this.recognitionPhase = true
      const { meta, alt } = platformKeyNames()
      const flags: [string, boolean][] = [
        ['Ctrl', event.ctrlKey],
        [meta, event.metaKey],
        [alt, event.altKey],
        ['Shift', event.shiftKey],
      ]
      for (const [mod, on] of flags) {
        if (!on) this.pressedKeys.delete(mod)
        else if (!this.pressedKeys.has(mod)) this.pressedKeys.set(mod, now)
      }
    } else {
      const keystroke = getKeystrokeName(this.pressedKeys.keys())
      if (this.recognitionPhase) {
        const last = this.lastKeystrokes[this.lastKeystrokes.length - 1]
        if (last && now - last.time > SEQUENCE_TIMEOUT_MS) this.lastKeystrokes = []
        this.lastKeystrokes.push({ name: keystroke, time: now })
        while (this.lastKeystrokes.length > MAX_SEQUENCE_LENGTH) this.lastKeystrokes.shift()
        completed = true
        this.recognitionPhase = false
      }
      this.pressedKeys.clear()
    }
    this.pressedKeystroke = this.pressedKeys.size ? getKeystrokeName(this.pressedKeys.keys()) : null

    const action = this.matchActiveHotkey()
    if (action) {
      const mayEmit = type === 'keyup' ? completed : this.recognitionPhase
      if (mayEmit) {
        this.pressedHotkey = action
        this.recognitionPhase = false
        if (!this.formFieldFocused()) this.hotkey$.next(action)
      }
    } else {
      this.pressedHotkey = null
    }
    this.lastEvent = event
  }

  /** The action emitted last while its keys are still held. */
  heldHotkey(): string | null {
    return this.pressedHotkey
  }
}

let instance: HotkeysService | null = null

/** The one service of this window: created on first use, listening on the document (bubble phase). */
export function defaultHotkeyService(): HotkeysService {
  if (!instance) {
    const service = new HotkeysService({ output: sharedHotkey$ })
    document.addEventListener('keydown', (e) => service.pushKeyEvent('keydown', e))
    document.addEventListener('keyup', (e) => service.pushKeyEvent('keyup', e))
    instance = service
  }
  return instance
}
