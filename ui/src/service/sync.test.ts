import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { ShellMessage } from '@/shell/transport'

describe('the main window synchronisation', () => {
  let calls: ShellMessage[]
  let reply: () => { ok: boolean; value?: unknown; error?: string }
  beforeEach(() => {
    vi.useFakeTimers()
    vi.resetModules()
    setActivePinia(createPinia())
    calls = []
    reply = () => ({ ok: true, value: null })
  })
  afterEach(() => vi.useRealTimers())

  // Fresh modules per test: the event handlers and the timer belong to one start.
  async function started() {
    const { setTransport } = await import('@/shell/transport')
    setTransport({
      post: async (m) => {
        calls.push(m)
        return reply()
      },
    })
    const { startSynchronisation } = await import('./sync')
    const { dispatchShellEvents } = await import('@/shell/events')
    const { useAppStore } = await import('@/store/modules/app')
    startSynchronisation()
    return { dispatch: dispatchShellEvents, app: useAppStore() }
  }

  it('runs at once and every 30 minutes without waiting for a run', async () => {
    await started()
    expect(calls.map((c) => c.cmd)).toEqual(['server_autoSyncOnStartup'])
    expect(JSON.parse(calls[0].args)).toEqual({ token: expect.any(String), forceExport: false })
    await vi.advanceTimersByTimeAsync(1_799_999)
    expect(calls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(calls).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1_800_000)
    expect(calls).toHaveLength(3)
  })

  it('follows sync-data and clears on a message that says the run ended', async () => {
    const { dispatch, app } = await started()
    dispatch('sync-data', { type: 'success', msg: '数据拉取中' })
    expect(app.dataSyncInfo).toEqual({ type: 'success', msg: '数据拉取中' })
    dispatch('sync-data', { type: 'err', msg: '同步失败: x' })
    expect(app.dataSyncInfo).toEqual({ type: 'err', msg: '同步失败: x' })
    dispatch('sync-data', { type: 'err', msg: '已结束' })
    expect(app.dataSyncInfo).toEqual({ type: null, msg: null })
  })

  it('shows a rejected run as an error with its text', async () => {
    reply = () => ({ ok: false, error: '请设置密钥' })
    const { app } = await started()
    await vi.advanceTimersByTimeAsync(0)
    expect(app.dataSyncInfo).toEqual({ type: 'err', msg: 'Error: 请设置密钥' })
  })
})
