import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { debounceDirective } from '@/plugins/directives'
import EnvPage from './index.vue'

function backend(vars: { id: string; varName: string; initValue: string }[]) {
  const calls: ShellMessage[] = []
  setTransport({
    post: async (m) => {
      calls.push(m)
      switch (m.cmd) {
        case 'group_add_default_groups':
          return { ok: true, value: null }
        case 'group_list':
          return { ok: true, value: [{ id: '1', type: 3, name: '全局' }] }
        case 'env_var_find':
          return { ok: true, value: vars.map((v) => ({ ...v, group_id: '1', order: 0, created_at: '', updated_at: null })) }
        case 'env_var_add':
          return { ok: false, error: 'missing field `group`' }
        case 'env_var_del':
          return { ok: true, value: null }
      }
      return { ok: false, error: `command \`${m.cmd}\` not found` }
    },
  })
  return calls
}

describe('environment page', () => {
  const message = { error: vi.fn(), success: vi.fn(), info: vi.fn() }
  let warning: ReturnType<typeof vi.fn>
  beforeEach(() => {
    vi.useFakeTimers()
    message.error.mockClear()
    warning = vi.fn()
    window.$message = message as never
    window.$dialog = { warning } as never
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  async function mounted() {
    const wrapper = mount(EnvPage, { global: { directives: { debounce: debounceDirective } }, attachTo: document.body })
    await vi.advanceTimersByTimeAsync(0)
    await flushPromises()
    return wrapper
  }

  it('ensures the default environment before listing it, and lists its variables', async () => {
    const calls = backend([{ id: 'v1', varName: 'user', initValue: 'nvtest' }])
    const wrapper = await mounted()
    const order = calls.map((c) => c.cmd)
    expect(order.indexOf('group_add_default_groups')).toBeLessThan(order.indexOf('group_list'))
    expect(JSON.parse(calls.find((c) => c.cmd === 'env_var_find')!.args)).toEqual({ groupId: '1', name: '' })
    expect(wrapper.find('[data-id="v1"]').text()).toContain('nvtest')
    wrapper.unmount()
  })

  it('asks before deleting, naming the variable', async () => {
    const calls = backend([{ id: 'v1', varName: 'region', initValue: 'eu' }])
    const wrapper = await mounted()
    await wrapper.find('.delete').trigger('click')
    expect(warning.mock.calls[0][0]).toMatchObject({ title: '警告', content: '确认删除region吗?', positiveText: '确定' })
    await warning.mock.calls[0][0].onPositiveClick()
    expect(JSON.parse(calls.find((c) => c.cmd === 'env_var_del')!.args)).toEqual({ id: 'v1' })
    wrapper.unmount()
  })

  it('refuses a save without a name and shows a failed add plainly, keeping the form', async () => {
    const calls = backend([])
    const wrapper = await mounted()
    await wrapper.find('.save').trigger('click')
    await vi.advanceTimersByTimeAsync(200)
    expect(message.error).toHaveBeenCalledWith('请填写变量名称')
    expect(calls.some((c) => c.cmd === 'env_var_add')).toBe(false)

    await wrapper.find('.var-name input').setValue('user')
    await wrapper.find('.save').trigger('click')
    await vi.advanceTimersByTimeAsync(200)
    await flushPromises()
    expect(message.error).toHaveBeenLastCalledWith('新增失败')
    expect(JSON.parse(calls.find((c) => c.cmd === 'env_var_add')!.args).dto).not.toHaveProperty('group')
    expect((wrapper.find('.var-name input').element as HTMLInputElement).value).toBe('user')
    wrapper.unmount()
  })
})
