import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SessionType } from '@/service/session'
import { createLatencyScheduler, latencyLabel, type LatencyRow } from './latency'

function row(i: number, extra: Partial<LatencyRow> = {}): LatencyRow {
  return {
    sessionId: `s${i}`,
    sessionName: `n${i}`,
    sessionType: SessionType.Ssh,
    address: `10.0.0.${i}:22`,
    latencyStatus: 'idle',
    lastMeasured: 0,
    ...extra,
  }
}

describe('latency scheduler', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }))
  afterEach(() => vi.useRealTimers())

  /** A probe that answers after 100 ms and records how many calls are in flight. */
  function slowProbe() {
    const calls: string[] = []
    let inFlight = 0
    let maxInFlight = 0
    const probe = vi.fn(async (address: string) => {
      calls.push(address)
      inFlight++
      maxInFlight = Math.max(maxInFlight, inFlight)
      await new Promise((r) => setTimeout(r, 100))
      inFlight--
      return 7
    })
    return { probe, calls, max: () => maxInFlight }
  }

  it('probes ten addressed rows per tick, five at a time, and again only after 4 s', async () => {
    const rows = Array.from({ length: 20 }, (_, i) => row(i))
    const { probe, calls, max } = slowProbe()
    const s = createLatencyScheduler(() => rows, probe)
    s.start()
    await vi.advanceTimersByTimeAsync(1000)
    expect(calls).toEqual(rows.slice(0, 10).map((r) => r.address))
    expect(max()).toBe(5)
    await vi.advanceTimersByTimeAsync(1150) // tick at 2000 ms, both halves of the second batch done
    expect(calls.length).toBe(20)
    await vi.advanceTimersByTimeAsync(1850) // tick at 4000 ms: the first batch is only 3.8 s old
    expect(calls.length).toBe(20)
    await vi.advanceTimersByTimeAsync(2200) // tick at 6000 ms
    expect(calls.slice(20)).toEqual(rows.slice(0, 10).map((r) => r.address))
    s.stop()
  })

  it('skips rows without an address and stops while paused', async () => {
    const rows = [row(1), row(2, { address: null }), row(3, { sessionType: SessionType.Rdp })]
    const probe = vi.fn(async (_address: string) => 3)
    const s = createLatencyScheduler(() => rows, probe)
    s.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(probe.mock.calls.map((c) => c[0])).toEqual(['10.0.0.1:22', '10.0.0.3:22'])
    s.stop()
    await vi.advanceTimersByTimeAsync(20000)
    expect(probe).toHaveBeenCalledTimes(2)
  })

  it('a tick during a running batch does nothing', async () => {
    const rows = Array.from({ length: 15 }, (_, i) => row(i))
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const probe = vi.fn(async () => {
      await gate
      return 1
    })
    const s = createLatencyScheduler(() => rows, probe)
    s.start()
    await vi.advanceTimersByTimeAsync(6000)
    expect(probe).toHaveBeenCalledTimes(5)
    release()
    s.stop()
  })

  it('a failed probe marks the row and is retried later', async () => {
    const rows = [row(1)]
    const probe = vi.fn().mockRejectedValueOnce('unreachable').mockResolvedValue(12)
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const s = createLatencyScheduler(() => rows, probe)
    s.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(rows[0].latencyStatus).toBe('error')
    await vi.advanceTimersByTimeAsync(6000)
    expect(rows[0]).toMatchObject({ latencyStatus: 'success', latency: 12 })
    s.stop()
  })

  it.each([
    ['an empty table', [], false],
    ['rows without an address', [row(1, { address: null }), row(2, { address: '' })], false],
    ['one addressed row among others', [row(1, { address: null }), row(2)], true],
  ])('start with %s keeps a timer: %s', async (_, rows, ticking) => {
    const probe = vi.fn(async (_address: string) => 1)
    const s = createLatencyScheduler(() => rows, probe)
    s.start()
    expect(s.active).toBe(ticking)
    expect(vi.getTimerCount()).toBe(ticking ? 1 : 0)
    await vi.advanceTimersByTimeAsync(10000)
    expect(probe.mock.calls.length > 0).toBe(ticking)
    s.stop()
  })

  it('follows the rows the page puts in: a timer for addresses, none once they are gone', async () => {
    let rows: LatencyRow[] = []
    const probe = vi.fn(async (_address: string) => 4)
    const s = createLatencyScheduler(() => rows, probe)
    s.start()
    expect(s.active).toBe(false)
    rows = [row(5)]
    s.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(probe.mock.calls.map((c) => c[0])).toEqual(['10.0.0.5:22'])
    expect(rows[0]).toMatchObject({ latencyStatus: 'success', latency: 4 })
    await vi.advanceTimersByTimeAsync(6000)
    expect(probe).toHaveBeenCalledTimes(2) // measured again once 4 s old
    rows = [row(6, { address: null })]
    s.start()
    expect(s.active).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
    await vi.advanceTimersByTimeAsync(20000)
    expect(probe).toHaveBeenCalledTimes(2)
  })

  it('the header refresh probes every addressed row at once', async () => {
    const rows = Array.from({ length: 12 }, (_, i) => row(i, { lastMeasured: Date.now() }))
    const probe = vi.fn(async () => 2)
    const s = createLatencyScheduler(() => rows, probe)
    await s.refreshAll()
    expect(probe).toHaveBeenCalledTimes(12)
  })
})

describe('latencyLabel', () => {
  it.each([
    [{ latency: -1 }, null],
    [{ latency: 0 }, '0ms'],
    [{ latency: 35 }, '35ms'],
    [{}, '_ms'],
  ])('%o → %s', (fields, expected) => {
    expect(latencyLabel(row(1, fields))).toBe(expected)
  })
})
