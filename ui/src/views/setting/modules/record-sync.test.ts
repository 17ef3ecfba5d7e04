import { describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { RecordSync } from './record-sync'

const later = <T>(ms: number, v?: T) => new Promise<T>((r) => setTimeout(() => r(v as T), ms))

describe('RecordSync', () => {
  it('chains writes so the last change is the one that stays', async () => {
    const stored: number[] = []
    const record = ref({ scrollbackLines: 25000 as number | null })
    const sync = new RecordSync(record, {
      load: async () => ({ scrollbackLines: 25000 }),
      // the first write answers slower than the second
      save: async (r) => {
        await later(r.scrollbackLines === 2 ? 50 : 1)
        stored.push(r.scrollbackLines as number)
      },
    })
    expect(await sync.start()).toBe(true)
    record.value.scrollbackLines = 2
    record.value.scrollbackLines = 20
    await sync.settled()
    expect(stored).toEqual([2, 20])
  })

  it('writes nothing for the load itself and sends the whole record', async () => {
    const save = vi.fn(async () => {})
    const record = ref<Record<string, unknown>>({ language: 'zh-CN', enableAutoUpdate: true, enableAnalysis: true })
    const sync = new RecordSync(record, {
      load: async () => ({ enableAnalysis: false }),
      merge: (current, loaded) => ({ ...current, ...loaded }),
      save,
    })
    await sync.start()
    await nextTick()
    await sync.settled()
    expect(save).not.toHaveBeenCalled()
    expect(record.value).toEqual({ language: 'zh-CN', enableAutoUpdate: true, enableAnalysis: false })
    record.value.language = 'en'
    await sync.settled()
    expect(save).toHaveBeenCalledWith({ language: 'en', enableAutoUpdate: true, enableAnalysis: false })
  })

  it('installs no watcher when the load fails, and stops writing once disposed', async () => {
    const save = vi.fn(async () => {})
    const failed = ref({ a: 1 })
    const sync = new RecordSync(failed, { load: () => Promise.reject(new Error('db')), save })
    expect(await sync.start()).toBe(false)
    failed.value.a = 2
    expect(failed.value.a).toBe(2)

    const record = ref({ a: 1 })
    const live = new RecordSync(record, { load: async () => ({ a: 5 }), save })
    await live.start()
    live.dispose()
    record.value.a = 6
    await live.settled()
    expect(save).not.toHaveBeenCalled()
  })

  it('a failed write does not stop later ones', async () => {
    const save = vi.fn().mockRejectedValueOnce(new Error('busy')).mockResolvedValue(undefined)
    const record = ref({ a: 1 })
    const sync = new RecordSync(record, { load: async () => ({ a: 1 }), save })
    await sync.start()
    record.value.a = 2
    record.value.a = 3
    await sync.settled()
    expect(save).toHaveBeenLastCalledWith({ a: 3 })
  })

  it('does not install after a dispose that came during the load', async () => {
    const save = vi.fn(async () => {})
    const record = ref({ a: 1 })
    const sync = new RecordSync(record, { load: () => later(5, { a: 9 }), save })
    const started = sync.start()
    sync.dispose()
    expect(await started).toBe(false)
    record.value.a = 2
    await sync.settled()
    expect(save).not.toHaveBeenCalled()
  })
})
