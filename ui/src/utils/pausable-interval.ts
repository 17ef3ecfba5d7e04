/**
 * A repeating timer that can be paused and resumed; each resume waits a full period before the
 * first tick. Once stopped it never ticks again, so a late resume (a reply arriving after its page
 * was left) cannot restart it.
 */
export interface PausableInterval {
  pause(): void
  resume(): void
  stop(): void
  readonly isActive: boolean
}

export function createPausableInterval(tick: () => void, ms: number): PausableInterval {
  let timer: ReturnType<typeof setInterval> | null = null
  let stopped = false
  const pause = () => {
    if (timer !== null) clearInterval(timer)
    timer = null
  }
  return {
    pause,
    resume() {
      if (stopped || timer !== null) return
      timer = setInterval(tick, ms)
    },
    stop() {
      stopped = true
      pause()
    },
    get isActive() {
      return timer !== null
    },
  }
}
