import { reactive } from 'vue'

export interface CloseSequenceDeps {
  getSyncSettings(): Promise<{ autoSyncEnabled?: boolean } | null | undefined>
  /** One synchronisation, force-export off. */
  sync(): Promise<unknown>
  /** Stores the tabs and closes the window. */
  close(): void
}

export interface CloseSequenceState {
  dialogVisible: boolean
  saved: boolean
  failed: boolean
  error: string
  /** Whether the countdown is drawn (only after a successful save). */
  countdownShown: boolean
  remaining: number
  total: number
  percent: number
}

export const SUCCESS_COUNTDOWN_SECONDS = 2
export const FAILURE_COUNTDOWN_SECONDS = 5

/**
 * The close button's sequence: with automatic synchronisation on, the data is saved once more before
 * the window goes. Errors never keep the window open.
 */
export function createCloseSequence(deps: CloseSequenceDeps) {
  const state = reactive<CloseSequenceState>({
    dialogVisible: false,
    saved: false,
    failed: false,
    error: '',
    countdownShown: false,
    remaining: 0,
    total: 0,
    percent: 100,
  })
  let timer: ReturnType<typeof setInterval> | null = null
  let closed = false

  function stopTimer() {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  function closeNow() {
    stopTimer()
    if (closed) return
    closed = true
    deps.close()
  }

  function startCountdown(seconds: number, shown: boolean) {
    stopTimer()
    state.total = seconds
    state.remaining = seconds
    state.percent = 100
    state.countdownShown = shown
    timer = setInterval(() => {
      state.remaining -= 1
      state.percent = (state.remaining / state.total) * 100
      if (state.remaining <= 0) closeNow()
    }, 1000)
  }

  function fail(e: unknown) {
    state.failed = true
    state.error = e instanceof Error ? e.message : String(e)
    if (!closed) startCountdown(FAILURE_COUNTDOWN_SECONDS, false)
  }

  async function run() {
    stopTimer()
    state.saved = false
    state.failed = false
    state.error = ''
    state.countdownShown = false
    let settings: Awaited<ReturnType<CloseSequenceDeps['getSyncSettings']>>
    try {
      settings = await deps.getSyncSettings()
    } catch (e) {
      fail(e)
      return
    }
    if (!settings || !settings.autoSyncEnabled) {
      closeNow()
      return
    }
    state.dialogVisible = true
    try {
      await deps.sync()
    } catch (e) {
      fail(e)
      return
    }
    state.saved = true
    if (!closed) startCountdown(SUCCESS_COUNTDOWN_SECONDS, true)
  }

  return { state, run, closeNow, stopTimer }
}
