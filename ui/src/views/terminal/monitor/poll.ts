/**
 * A repeating poll: the first tick at once, then every `periodMs`. A tick is skipped while the
 * previous one is still in flight, so a slow host never piles up requests (each one opens a
 * channel on the server).
 */
export interface Poll {
  resume(): void
  pause(): void
  readonly running: boolean
}

export function createPoll(tick: () => Promise<unknown>, periodMs: number): Poll {
  let timer: ReturnType<typeof setInterval> | null = null
  let inFlight = false

  function run() {
    if (inFlight) return
    inFlight = true
    tick()
      .catch(() => undefined)
      .finally(() => {
        inFlight = false
      })
  }

  return {
    resume() {
      if (timer !== null) return
      timer = setInterval(run, periodMs)
      run()
    },
    pause() {
      if (timer === null) return
      clearInterval(timer)
      timer = null
    },
    get running() {
      return timer !== null
    },
  }
}
