import { describe, expect, it, vi } from 'vitest'
import { SyncType } from '@/service/sync'
import { mergeSyncSettings, SyncOperations, syncTypeOptions, type OperationHost } from './data-sync'

function host(hasKey = true) {
  const calls: string[] = []
  const h: OperationHost = {
    hasSyncKey: () => hasKey,
    openKeyDialog: () => calls.push('key dialog'),
    warning: (t) => calls.push(`warning ${t}`),
    error: (t) => calls.push(`error ${t}`),
    success: (t) => calls.push(`success ${t}`),
  }
  return { h, calls }
}

describe('synchronisation settings logic', () => {
  it('offers only the local folder to a temporary user and defaults an unset type by role', () => {
    expect(syncTypeOptions(true).filter((o) => !o.disabled).map((o) => o.label)).toEqual(['本地同步'])
    expect(syncTypeOptions(false).every((o) => !o.disabled)).toBe(true)
    const initial = { syncType: SyncType.Local_Sync, autoSyncEnabled: false }
    expect(mergeSyncSettings(initial, { syncType: null, autoSyncEnabled: null }, false)).toEqual({ syncType: 0, autoSyncEnabled: null })
    expect(mergeSyncSettings(initial, null, true).syncType).toBe(SyncType.Local_Sync)
    expect(mergeSyncSettings(initial, { syncType: 2, autoSyncEnabled: true }, false)).toEqual({ syncType: 2, autoSyncEnabled: true })
  })

  it('checks busy, then the key, then the dialog, and is busy only while the call runs', async () => {
    const noKey = host(false)
    const pick = vi.fn(async () => '/tmp/x')
    await new SyncOperations(noKey.h).run({ name: 'push', pick, action: async () => {}, success: '导出成功' })
    expect(noKey.calls).toEqual(['key dialog'])
    expect(pick).not.toHaveBeenCalled()

    const { h, calls } = host()
    const ops = new SyncOperations(h)
    let release!: () => void
    const action = vi.fn(() => new Promise<void>((r) => (release = r)))
    const first = ops.run({ name: 'push', pick, action, success: '导出成功' })
    await vi.waitFor(() => expect(action).toHaveBeenCalledWith('/tmp/x'))
    expect(ops.busyOperation).toBe('push')
    await ops.run({ name: 'upd', action: async () => {}, success: '导入成功' })
    release()
    await first
    expect(calls).toEqual(['warning 当前同步数据正在处理中，请等一哈！', 'success 导出成功'])
    expect(ops.busy).toBe(false)
  })

  it('leaves the page idle when the dialog is cancelled and shows a failing dialog', async () => {
    const { h, calls } = host()
    const ops = new SyncOperations(h)
    const action = vi.fn(async () => {})
    await ops.run({ name: 'upd', pick: async () => null, action, success: '导入成功' })
    await ops.run({ name: 'upd', pick: async () => Promise.reject(new Error('no portal')), action, success: '导入成功' })
    expect(action).not.toHaveBeenCalled()
    expect(calls).toEqual(['error 文件夹选择Err:no portal'])
    expect(ops.busy).toBe(false)
  })

  it('shows no success when the call fails', async () => {
    const { h, calls } = host()
    const ops = new SyncOperations(h)
    await ops.run({ name: 'remote_push', action: async () => Promise.reject(new Error('请设置密钥')), success: '推送成功' })
    expect(calls).toEqual([])
    expect(ops.busy).toBe(false)
  })
})
