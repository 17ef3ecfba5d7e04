import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { debounceDirective } from '@/plugins/directives'
import DataSetting from './data-setting.vue'

type Reply = { ok: true; value: unknown } | { ok: false; error: string }
type Handler = (m: ShellMessage) => Reply | Promise<Reply>

function backend(handlers: Record<string, Handler>) {
  const calls: ShellMessage[] = []
  setTransport({
    post: async (m) => {
      calls.push(m)
      const handler = handlers[m.cmd]
      return handler ? handler(m) : { ok: true, value: null }
    },
  })
  return calls
}

const named = (calls: ShellMessage[], cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => JSON.parse(c.args))

const mountedWrappers: { unmount: () => void }[] = []

async function mounted() {
  const wrapper = mount(DataSetting, { global: { plugins: [createPinia()], directives: { debounce: debounceDirective } } })
  mountedWrappers.push(wrapper)
  await flushPromises()
  return wrapper
}

type Exposed = {
  syncSettings: { syncType: number | null; autoSyncEnabled: boolean | null }
  baseSetup: Record<string, string | null>
  keyInput: string
  keyDialogVisible: boolean
  confirmKey: () => Promise<void>
  editKey: () => Promise<void>
}
const exposed = (w: Awaited<ReturnType<typeof mounted>>) => w.vm as unknown as Exposed

describe('synchronisation settings block', () => {
  let message: Record<'success' | 'error' | 'info' | 'warning', ReturnType<typeof vi.fn>>
  beforeEach(() => {
    setActivePinia(createPinia())
    message = { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() }
    window.$message = message as never
  })
  afterEach(() => mountedWrappers.splice(0).forEach((w) => w.unmount()))

  it('shows a null switch as off and an unset type as the cloud for a signed-in user', async () => {
    backend({ get_sync_settings: () => ({ ok: true, value: { syncType: null, autoSyncEnabled: null } }) })
    const vm = exposed(await mounted())
    expect(vm.syncSettings.syncType).toBe(0)
    expect(vm.syncSettings.autoSyncEnabled).toBeFalsy()
  })

  it('turning automatic synchronisation on stores it, then runs one forced synchronisation', async () => {
    const calls = backend({ get_sync_settings: () => ({ ok: true, value: { syncType: 1, autoSyncEnabled: false } }) })
    const vm = exposed(await mounted())
    vm.syncSettings.autoSyncEnabled = true
    await flushPromises()
    expect(calls.map((c) => c.cmd).filter((c) => c.startsWith('upd_sync') || c.startsWith('server_auto'))).toEqual([
      'upd_sync_settings',
      'server_autoSyncOnStartup',
    ])
    expect(named(calls, 'server_autoSyncOnStartup')[0].forceExport).toBe(true)
    expect(message.success).toHaveBeenCalledWith('自动同步已启动')
  })

  it('switching the type turns automatic synchronisation off and starts no run', async () => {
    const calls = backend({ get_sync_settings: () => ({ ok: true, value: { syncType: 1, autoSyncEnabled: true } }) })
    const vm = exposed(await mounted())
    vm.syncSettings.syncType = 2
    await flushPromises()
    expect(message.info).toHaveBeenCalledWith('同步方式已切换，自动同步已关闭')
    expect(named(calls, 'upd_sync_settings').at(-1).syncSettings).toEqual({ syncType: 2, autoSyncEnabled: false })
    expect(named(calls, 'server_autoSyncOnStartup')).toEqual([])
  })

  it('writes the base setup in order, so a slower first write never lands last', async () => {
    const stored: string[] = []
    let first = true
    backend({
      get_base_setup: () => ({ ok: true, value: { webdavPassword: null } }),
      upd_base_setup: async (m) => {
        const slow = first
        first = false
        if (slow) await new Promise((r) => setTimeout(r, 50))
        stored.push(JSON.parse(m.args).dto.webdavPassword)
        return { ok: true, value: null }
      },
    })
    const vm = exposed(await mounted())
    vm.baseSetup.webdavPassword = 'p'
    vm.baseSetup.webdavPassword = 'pa'
    await new Promise((r) => setTimeout(r, 80))
    await flushPromises()
    expect(stored).toEqual(['p', 'pa'])
  })

  it('refuses an empty key and loads the stored one for a change', async () => {
    const calls = backend({ server_existSyncKey: () => ({ ok: true, value: true }), server_getSyncKey: () => ({ ok: true, value: 'stored' }) })
    const vm = exposed(await mounted())
    vm.keyInput = ''
    await vm.confirmKey()
    expect(message.error).toHaveBeenCalledWith('请填写私钥')
    expect(named(calls, 'server_saveSyncKey')).toEqual([])
    await vm.editKey()
    expect(vm.keyDialogVisible).toBe(true)
    expect(vm.keyInput).toBe('stored')
    await vm.confirmKey()
    expect(named(calls, 'server_saveSyncKey')).toEqual([{ key: 'stored' }])
  })
})
