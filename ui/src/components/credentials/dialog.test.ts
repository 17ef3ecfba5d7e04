import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { debounceDirective } from '@/plugins/directives'
import CredentialsDialog from './credentials-dialog.vue'
import { newCredentials, type CredentialsRecord } from './credentials'

function backend(fail = false) {
  const calls: ShellMessage[] = []
  setTransport({
    post: async (m) => {
      calls.push(m)
      if (fail) return { ok: false, error: 'id 不存在' }
      return { ok: true, value: null }
    },
  })
  return calls
}

async function save(record: CredentialsRecord) {
  vi.useFakeTimers()
  const wrapper = mount(CredentialsDialog, {
    props: { show: true, record, 'onUpdate:show': vi.fn() },
    global: { directives: { debounce: debounceDirective } },
    attachTo: document.body,
  })
  await flushPromises()
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === '保存')!
  button.click()
  await vi.advanceTimersByTimeAsync(200)
  vi.useRealTimers()
  await flushPromises()
  return wrapper
}

describe('credentials dialog', () => {
  beforeEach(() => {
    document.body.innerHTML = ''
    window.$message = { success: vi.fn(), error: vi.fn(), info: vi.fn() } as never
  })

  it.each([
    ['adds a new record', undefined, 'login_credentials_add', '新增凭证成功'],
    ['updates a loaded record by its id', 'c1', 'login_credentials_upd', '更新凭证成功'],
  ])('%s', async (_, id, cmd, text) => {
    const calls = backend()
    const record = { ...newCredentials(), name: 'prod', username: 'root', pwd: 'CIPHER', ...(id ? { id } : {}) }
    const wrapper = await save(record)
    expect(calls.map((c) => c.cmd)).toEqual([cmd])
    const args = JSON.parse(calls[0].args)
    expect(args.loginCredentialsDto).toEqual({ name: 'prod', username: 'root', authType: 0, pwd: 'CIPHER', interactive: false })
    if (id) expect(args.id).toBe(id)
    expect(window.$message?.success).toHaveBeenCalledWith(text)
    expect(wrapper.emitted('saved')).toHaveLength(1)
    expect(wrapper.emitted('update:show')).toEqual([[false]])
    wrapper.unmount()
  })

  it.each([
    ['an invalid form sends nothing', { name: '', username: 'root' }, false, []],
    ['a back-end failure keeps the dialog open', { id: 'gone', name: 'n', username: 'u' }, true, ['login_credentials_upd']],
  ])('%s', async (_, fields, fail, cmds) => {
    const calls = backend(fail)
    const wrapper = await save({ ...newCredentials(), ...fields })
    expect(calls.map((c) => c.cmd)).toEqual(cmds)
    expect(window.$message?.error).toHaveBeenCalledWith('请检查凭证信息填写是否正确')
    expect(wrapper.emitted('saved')).toBeUndefined()
    expect(wrapper.emitted('update:show')).toBeUndefined()
    wrapper.unmount()
  })
})
