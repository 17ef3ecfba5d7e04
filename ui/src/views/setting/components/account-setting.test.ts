import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { debounceDirective } from '@/plugins/directives'
import { useAuthStore } from '@/store/modules/auth'
import { localStg } from '@/utils/storage'
import AccountSetting from './account-setting.vue'

function backend(reply: (m: ShellMessage) => { ok: true; value: unknown } | { ok: false; error: string }) {
  const calls: ShellMessage[] = []
  setTransport({
    post: async (m) => {
      calls.push(m)
      return reply(m)
    },
  })
  return calls
}

describe('the account block', () => {
  beforeEach(() => {
    window.localStorage.clear()
    setActivePinia(createPinia())
    window.$message = { success: vi.fn(), error: vi.fn(), info: vi.fn() } as never
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  const mounted = () =>
    mount(AccountSetting, { global: { directives: { debounce: debounceDirective } }, attachTo: document.body })
  const buttons = (w: ReturnType<typeof mounted>) => w.findAll('button').map((b) => b.text())

  it('without user information offers only the sign-in, which clears the sign-in left behind', async () => {
    // a token whose user look-up failed at sign-in: no information stored beside it
    localStg.set('token', 'tk-without-user')
    backend(() => ({ ok: false, error: 'unexpected' }))
    const auth = useAuthStore()
    const resetAuth = vi.spyOn(auth, 'resetAuthStore').mockResolvedValue()
    const w = mounted()
    expect(w.find('[data-test="user-name"]').text()).toBe('未登录')
    expect(buttons(w)).toEqual(['登录'])
    expect(w.text()).not.toContain('邮箱')
    await w.find('.sign-in').trigger('click')
    expect(resetAuth).toHaveBeenCalledOnce()
    w.unmount()
  })

  it.each([
    ['bind', undefined, '绑定', 'server_bindEmail', ['new@example.com', '123456']],
    ['change', 'old@example.com', '换绑', 'server_changeEmail', ['new@example.com', '123456', '654321']],
  ])('the %s dialog keeps what was typed after a failure', async (_, email, open, command, typed) => {
    localStg.set('token', 'tk')
    localStg.set('userInfo', { userId: 'u1', userName: 'nv', userRole: 'user', email })
    const calls = backend((m) => (m.cmd === command ? { ok: false, error: '验证码错误' } : { ok: false, error: 'unexpected' }))
    const w = mounted()
    const fields = () => [...document.querySelectorAll<HTMLInputElement>('.n-dialog input')]
    const openDialog = async () => {
      await w.findAll('button').find((b) => b.text() === open)!.trigger('click')
      await flushPromises()
    }
    await openDialog()
    fields().forEach((f, i) => {
      f.value = typed[i]
      f.dispatchEvent(new Event('input'))
    })
    const confirm = async () => {
      ;[...document.querySelectorAll<HTMLElement>('.n-dialog button')].find((b) => b.textContent?.trim() === '确定')!.click()
      await flushPromises()
    }
    await confirm()
    expect(window.$message!.error).toHaveBeenCalledWith(expect.stringMatching(/^绑定邮箱失败/))
    await openDialog()
    expect(fields().map((f) => f.value)).toEqual(typed)
    // what is shown is what a second try sends
    await confirm()
    const sent = calls.filter((c) => c.cmd === command).map((c) => JSON.parse(c.args))
    expect(sent).toHaveLength(2)
    expect(sent[1]).toEqual(sent[0])
    expect(JSON.stringify(sent[1])).toContain('new@example.com')
    w.unmount()
  })

  it('a bind that succeeds empties the dialog for the next time', async () => {
    localStg.set('token', 'tk')
    localStg.set('userInfo', { userId: 'u1', userName: 'nv', userRole: 'user' })
    backend((m) => (m.cmd === 'server_bindEmail' ? { ok: true, value: null } : { ok: false, error: 'unexpected' }))
    const w = mounted()
    const fields = () => [...document.querySelectorAll<HTMLInputElement>('.n-dialog input')]
    await w.findAll('button').find((b) => b.text() === '绑定')!.trigger('click')
    await flushPromises()
    fields().forEach((f, i) => {
      f.value = ['new@example.com', '123456'][i]
      f.dispatchEvent(new Event('input'))
    })
    ;[...document.querySelectorAll<HTMLElement>('.n-dialog button')].find((b) => b.textContent?.trim() === '确定')!.click()
    await flushPromises()
    expect(w.text()).toContain('邮箱(new@example.com)')
    await w.findAll('button').find((b) => b.text() === '换绑')!.trigger('click')
    await flushPromises()
    // the bind dialog may still be leaving beside the change dialog: every field of both is empty
    expect(fields().length).toBeGreaterThanOrEqual(3)
    expect(fields().map((f) => f.value).filter(Boolean)).toEqual([])
    w.unmount()
  })
})
