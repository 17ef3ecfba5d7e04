import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { setTransport } from '@/shell/transport'
import PlaceholderModal from './placeholder-modal.vue'

const command = {
  name: 'connect',
  cmd: 'ssh {{user}}@{{host}} -p {{port}}',
  args: [{ name: 'user' }, { name: 'host' }, { name: 'port', defaultValue: '22' }],
}

describe('the parameter dialog', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  async function opened(reply: { ok: true; value: unknown } | { ok: false; error: string }) {
    setTransport({ post: async (m) => (m.cmd === 'env_var_match_var' ? reply : { ok: false, error: 'unexpected' }) })
    const w = mount(PlaceholderModal, { props: { visible: false, command }, attachTo: document.body })
    await w.setProps({ visible: true })
    await flushPromises()
    const inputs = [...document.querySelectorAll<HTMLElement>('[data-param]')].map((e) => [
      e.dataset.param,
      e.querySelector('input')?.value,
    ])
    return { w, inputs }
  }

  it.each([
    [
      'fills the inputs from the active environment, defaults on top',
      { ok: true as const, value: { user: 'nvtest', host: null } },
      [['user', 'nvtest'], ['host', ''], ['port', '22']],
      'ssh nvtest@host -p 22',
    ],
    [
      'shows no inputs when the lookup fails, and the placeholders stay their names',
      { ok: false as const, error: 'database is locked' },
      [],
      'ssh user@host -p port',
    ],
  ])('%s', async (_, reply, inputs, typed) => {
    const { w, inputs: shown } = await opened(reply)
    expect(shown).toEqual(inputs)
    expect(document.body.textContent?.includes('请填写参数值:')).toBe(inputs.length > 0)
    ;(document.querySelector('.confirm') as HTMLElement).click()
    expect(w.emitted('confirm')).toEqual([[typed]])
    w.unmount()
  })
})
