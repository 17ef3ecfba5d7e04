import type { SessionListItem } from '@/service/session'

export type LatencyStatus = 'idle' | 'measuring' | 'success' | 'error'

/** A table row with the probe bookkeeping the page keeps beside the stored fields. */
export interface LatencyRow extends SessionListItem {
  latency?: number
  latencyStatus?: LatencyStatus
  lastMeasured?: number
}

export const LATENCY_BATCH_SIZE = 10
export const LATENCY_TICK_MS = 2000
export const LATENCY_REPROBE_MS = 4000
export const LATENCY_WORKERS = 5

export type Probe = (address: string) => Promise<number>

/** Probes the rows with at most `workers` calls in flight; each row's fields are updated in place. */
export async function probeRows(
  rows: LatencyRow[],
  probe: Probe,
  now: () => number = Date.now,
  workers = LATENCY_WORKERS,
): Promise<void> {
  let next = 0
  const worker = async () => {
    while (next < rows.length) {
      const row = rows[next++]
      row.latencyStatus = 'measuring'
      try {
        row.latency = await probe(row.address as string)
        row.latencyStatus = 'success'
      } catch {
        row.latencyStatus = 'error'
        console.warn('latency probe failed:', row.address)
      }
      row.lastMeasured = now()
    }
  }
  await Promise.all(Array.from({ length: Math.min(workers, rows.length) }, worker))
}

/** The rows due for a probe: addressed, not in flight, never measured or measured long enough ago. */
export function dueRows(rows: LatencyRow[], now: number): LatencyRow[] {
  return rows.filter(
    (r) =>
      !!r.address &&
      r.latencyStatus !== 'measuring' &&
      (!r.lastMeasured || now - r.lastMeasured > LATENCY_REPROBE_MS),
  )
}

/**
 * The repeating probe of the table. It runs at once on `start`, then every tick; a tick that finds a
 * batch still running does nothing, so a slow network never piles up probes. A table with no
 * address in it has nothing to probe, ever: `start` then keeps no timer, so the page at rest is not
 * woken every tick for nothing; the page calls `start` again whenever it replaces the rows.
 */
export function createLatencyScheduler(rows: () => LatencyRow[], probe: Probe, now: () => number = Date.now) {
  let timer: ReturnType<typeof setInterval> | null = null
  let running = false

  async function tick() {
    if (running) return
    const batch = dueRows(rows(), now()).slice(0, LATENCY_BATCH_SIZE)
    if (batch.length === 0) return
    running = true
    try {
      await probeRows(batch, probe, now)
    } finally {
      running = false
    }
  }

  function stop() {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  return {
    tick,
    start() {
      if (!rows().some((r) => !!r.address)) {
        stop()
        return
      }
      if (timer !== null) return
      void tick()
      timer = setInterval(() => void tick(), LATENCY_TICK_MS)
    },
    stop,
    get active() {
      return timer !== null
    },
    /** The header's refresh: every addressed row at once, with no batch limit. */
    async refreshAll() {
      const addressed = rows().filter((r) => !!r.address)
      for (const r of addressed) r.latencyStatus = 'idle'
      await probeRows(addressed, probe, now)
    },
  }
}

/** The text of the Ping cell: null for the unreachable plug icon. */
export function latencyLabel(row: LatencyRow): string | null {
  if (row.latency === -1) return null
  return `${row.latency ?? '_'}ms`
}
