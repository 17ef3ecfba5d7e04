/**
 * Keeps the viewport on the newest output unless the user scrolled away from it.
 *
 * The emulator takes every scroll event of its viewport for the user's. The browser also raises
 * one when the scroll area shrinks under a scrolled viewport (`clear` dropping the scroll-back)
 * and delivers it late: by then new output has moved the view down, the stale position reads as
 * a scroll upwards and the view stays behind the output for good. Here a change of position
 * counts as the user's only shortly after their own wheel, pointer, touch or scrolling key, or a
 * scroll this view did on their behalf; otherwise a view that was following is put back on the
 * last line.
 */
export interface FollowedTerminal {
  readonly buffer: { readonly active: { readonly viewportY: number; readonly baseY: number } }
  scrollToBottom(): void
}

/** How long after a gesture the viewport's position is taken as the user's choice. */
export const GESTURE_WINDOW_MS = 500

const SCROLL_KEYS = new Set(['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown'])

export class OutputFollower {
  private away = false
  private lastGestureAt = -Infinity

  constructor(
    private readonly term: FollowedTerminal,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** The user moved the viewport, or asked this view to. */
  gesture(): void {
    this.lastGestureAt = this.now()
  }

  /** Input went to the program: the view follows its output again. */
  follow(): void {
    this.away = false
  }

  /** Called after output was parsed and after each render. */
  check(): void {
    const { viewportY, baseY } = this.term.buffer.active
    const atBottom = viewportY >= baseY
    if (this.now() - this.lastGestureAt < GESTURE_WINDOW_MS) this.away = !atBottom
    else if (!this.away && !atBottom) this.term.scrollToBottom()
  }

  /** Watches the terminal's element, which lives as long as the view, for scrolling gestures. */
  watch(element: HTMLElement): void {
    const gesture = () => this.gesture()
    const options = { capture: true, passive: true }
    element.addEventListener('wheel', gesture, options)
    element.addEventListener('pointerdown', gesture, options)
    element.addEventListener('pointerup', gesture, options)
    element.addEventListener('touchmove', gesture, options)
    // dragging the scroll bar or a selection past the edge
    element.addEventListener('pointermove', (e) => e.buttons && this.gesture(), options)
    element.addEventListener('keydown', (e) => SCROLL_KEYS.has(e.key) && (e.shiftKey || e.ctrlKey) && this.gesture(), options)
  }
}
