import { reactive } from 'vue'
import { chordTaken, sameChord, withChord, type HotkeyMap } from './hotkey-map'

/** The same pause the hotkey matcher allows between the keystrokes of one sequence. */
export const SEQUENCE_WAIT_MS = 400
export const PROGRESS_TICK_MS = 100
export const PROGRESS_STEP = 20

export interface RecorderDeps {
  /** the name of one event's key, and of a keystroke from the names of its keys (the matcher's own) */
  keyName: (event: Pick<KeyboardEvent, 'key' | 'code'>) => string
  strokeName: (keys: Iterable<string>) => string
  map: () => HotkeyMap
  /** true when no action holds the chord (exact comparison) */
  check: (hotkey: string) => Promise<boolean>
  /** stores the action's whole list; resolves once stored */
  store: (id: string, hotkeys: string[]) => Promise<void>
  /** lets the hotkey matcher reload its map */
  refresh: () => void
  /** the chord is bound elsewhere */
  taken: () => void
}

type KeyEventLike = Pick<KeyboardEvent, 'key' | 'code' | 'preventDefault' | 'stopPropagation'>

/**
 * Captures a chord or chord sequence from the keyboard and commits it once the keys have rested for
 * 1000 ms: 400 ms of waiting for a further keystroke, then a bar that fills in five steps.
 */
export class HotkeyRecorder {
  readonly state = reactive({
    visible: false,
    id: '',
    hotkey: '',
    oldHotkey: undefined as string | undefined,
    sequence: [] as string[],
    commitProgress: 0,
  })

  private held = new Set<string>()
  private strokePending = false
  private waitTimer: ReturnType<typeof setTimeout> | null = null
  private progressTimer: ReturnType<typeof setInterval> | null = null
  // Bumped whenever a recording is discarded, so a commit still awaiting the back end cannot act on
  // a recording that no longer exists.
  private generation = 0
  private committing = false

  constructor(private readonly deps: RecorderDeps) {}

  open(id: string, oldHotkey?: string): void {
    this.reset()
    this.state.id = id
    this.state.oldHotkey = oldHotkey
    this.state.visible = true
  }

  keyDown(event: KeyEventLike): void {
    event.preventDefault()
    event.stopPropagation()
    if (!this.state.visible || this.committing) return
    this.strokePending = true
    this.held.add(this.deps.keyName(event))
  }

  keyUp(event: KeyEventLike): void {
    event.preventDefault()
    event.stopPropagation()
    if (!this.state.visible || this.committing) return
    const stroke = this.deps.strokeName(this.held)
    this.held.clear()
    if (!this.strokePending) return
    this.strokePending = false
    this.state.sequence.push(stroke)
    this.state.hotkey = this.state.sequence.join('-')
    this.stopTimers()
    this.state.commitProgress = 0
    this.waitTimer = setTimeout(() => this.startProgress(), SEQUENCE_WAIT_MS)
  }

  /** "取消" or any other way of closing: nothing is stored. */
  cancel(): void {
    this.reset()
    this.state.visible = false
  }

  private startProgress(): void {
    this.waitTimer = null
    this.progressTimer = setInterval(() => {
      if (this.state.commitProgress >= 100) {
        this.stopTimers()
        void this.commit()
        return
      }
      this.state.commitProgress += PROGRESS_STEP
    }, PROGRESS_TICK_MS)
  }

  private async commit(): Promise<void> {
    const { id, hotkey, oldHotkey } = this.state
    if (sameChord(hotkey, oldHotkey)) {
      this.cancel()
      return
    }
    const generation = this.generation
    this.committing = true
    try {
      const free = !chordTaken(this.deps.map(), id, oldHotkey, hotkey) && (await this.deps.check(hotkey))
      if (generation !== this.generation) return
      if (!free) {
        this.clearRecording()
        this.deps.taken()
        return
      }
      await this.deps.store(id, withChord(this.deps.map()[id] ?? [], oldHotkey, hotkey))
      if (generation !== this.generation) return
      this.deps.refresh()
      this.cancel()
    } catch {
      // The recorder stays open with its text and no timer; the user closes it.
    } finally {
      if (generation === this.generation) this.committing = false
    }
  }

  private clearRecording(): void {
    this.stopTimers()
    this.held.clear()
    this.strokePending = false
    this.state.sequence = []
    this.state.hotkey = ''
    this.state.commitProgress = 0
  }

  private reset(): void {
    this.generation++
    this.committing = false
    this.clearRecording()
  }

  private stopTimers(): void {
    if (this.waitTimer !== null) clearTimeout(this.waitTimer)
    if (this.progressTimer !== null) clearInterval(this.progressTimer)
    this.waitTimer = null
    this.progressTimer = null
  }
}
