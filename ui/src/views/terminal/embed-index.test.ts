import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { setTransport, type ShellMessage } from '@/shell/transport'
import EmbedIndex from './embed-index.vue'

function backend() {
  const calls: ShellMessage[] = []
  setTransport({
    post: async (m) => {
      calls.push(m)
      const args = JSON.parse(m.args)
      switch (m.cmd) {
        case 'group_list':
          return { ok: true, value: [{ id: 'g1', type: 2, name: 'ops' }] }
        case 'shortcut_cmd_find':
          return {
            ok: true,
            value: [
              [
                { id: 'c1', name: 'login', cmd: '# {{x}}\necho {{user}}@{{host}}', desc: null, order: 0, args: null, source_url: null, created_at: '', updated_at: null },
                [{ id: 'l1', group_id: 'g1', shortcut_cmd_id: 'c1', created_at: '', updated_at: null }, { id: 'l2', group_id: 'gone', shortcut_cmd_id: 'c1', created_at: '', updated_at: null }],
              ],
            ],
          }
        case 'shortcut_cmd_find_by_id':
          return {
            ok: true,
            value: { id: args.id, name: 'login', desc: null, cmd: '# {{x}}\necho {{user}}@{{host}}', order: 0, matchArgs: null, groups: ['ops'], source_url: null,
              args: [{ name: 'user', defaultValue: null }, { name: 'host', defaultValue: '127.0.0.1' }] },
          }
        case 'env_var_match_var':
          return { ok: true, value: Object.fromEntries(args.vars.map((v: string) => [v, v === 'user' ? 'nvtest' : null])) }
      }
      return { ok: false, error: `command \`${m.cmd}\` not found` }
    },
  })
  return calls
}

describe('shortcut panel', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('lists the cards with known tags, fills the parameters and types the resolved text', async () => {
    const calls = backend()
    const wrapper = mount(EmbedIndex, { attachTo: document.body })
    await flushPromises()
    expect(calls.map((c) => c.cmd)).toEqual(['group_list', 'shortcut_cmd_find'])
    expect(JSON.parse(calls[1].args)).toEqual({ groupId: '-1', name: '' })
    const card = wrapper.find('[data-id="c1"]')
    expect(card.text()).toContain('login')
    expect(wrapper.findAll('.tags .n-tag').map((t) => t.text())).toEqual(['ops'])

    await card.trigger('click')
    await flushPromises()
    // only the parameter without a default is looked up
    expect(JSON.parse(calls.find((c) => c.cmd === 'env_var_match_var')!.args)).toEqual({ vars: ['user'] })
    expect(document.body.textContent).toContain('请填写参数值:')
    const inputs = [...document.querySelectorAll<HTMLInputElement>('[data-param] input')].map((i) => i.value)
    expect(inputs).toEqual(['nvtest', '127.0.0.1'])
    ;(document.querySelector('.confirm') as HTMLButtonElement).click()
    await flushPromises()
    expect(wrapper.emitted('execute')).toEqual([['echo nvtest@127.0.0.1']])
    wrapper.unmount()
  })

  it('shows a failed list with its prefix', async () => {
    const error = vi.fn()
    window.$message = { error, success: vi.fn(), info: vi.fn() } as never
    setTransport({ post: async (m) => (m.cmd === 'group_list' ? { ok: true, value: [] } : { ok: false, error: 'boom' }) })
    const wrapper = mount(EmbedIndex, { attachTo: document.body })
    await flushPromises()
    expect(error).toHaveBeenCalledWith('失败boom')
    wrapper.unmount()
  })
})
