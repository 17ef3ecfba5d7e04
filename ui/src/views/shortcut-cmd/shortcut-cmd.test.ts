import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setTransport, type ShellMessage } from '@/shell/transport'

// Monaco needs a real layout engine; the form only sets, reads and watches the text.
const editors: { value: string; listeners: (() => void)[] }[] = []
vi.mock('@/utils/monaco', () => ({
  monaco: {
    editor: {
      setTheme: () => {},
      create: () => {
        const e = { value: '', listeners: [] as (() => void)[] }
        editors.push(e)
        return {
          setValue: (v: string) => {
            e.value = v
            e.listeners.forEach((l) => l())
          },
          getValue: () => e.value,
          onDidChangeModelContent: (l: () => void) => e.listeners.push(l),
          dispose: () => {},
        }
      },
    },
  },
}))

const Page = (await import('./index.vue')).default

/** The user's typing in the editor. */
function typeText(text: string) {
  const e = editors.at(-1)!
  e.value = text
  e.listeners.forEach((l) => l())
}

function backend(replies: Record<string, unknown> = {}) {
  const calls: ShellMessage[] = []
  setTransport({
    post: async (m) => {
      calls.push(m)
      if (m.cmd in replies) {
        const r = replies[m.cmd]
        return r instanceof Error ? { ok: false, error: r.message } : { ok: true, value: r }
      }
      switch (m.cmd) {
        case 'group_list':
          return { ok: true, value: [{ id: 'g1', type: 2, name: 'ops' }] }
        case 'shortcut_cmd_find':
          return {
            ok: true,
            value: [[{ id: 's1', name: 'login', cmd: 'echo {{user}}', desc: null, order: 0, args: [], source_url: null, created_at: '', updated_at: null }, [{ id: 'l1', group_id: 'g1', shortcut_cmd_id: 's1', created_at: '', updated_at: null }, { id: 'l2', group_id: 'gone', shortcut_cmd_id: 's1', created_at: '', updated_at: null }]]],
          }
        case 'shortcut_cmd_add':
          return { ok: true, value: 's2' }
        case 'shortcut_cmd_del':
          return { ok: true, value: null }
      }
      return { ok: false, error: `command \`${m.cmd}\` not found` }
    },
  })
  return calls
}

describe('shortcut commands page', () => {
  const message = { error: vi.fn(), success: vi.fn(), info: vi.fn() }
  let warning: ReturnType<typeof vi.fn>
  beforeEach(() => {
    setActivePinia(createPinia())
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
    const wrapper = mount(Page, { attachTo: document.body })
    await vi.advanceTimersByTimeAsync(0)
    await flushPromises()
    return wrapper
  }
  const args = (calls: ShellMessage[], cmd: string) => JSON.parse(calls.filter((c) => c.cmd === cmd).at(-1)!.args)
  const params = (w: Awaited<ReturnType<typeof mounted>>) => w.findAll('.arg').map((a) => a.attributes('data-param'))

  it('lists every tag\'s commands with their known tags', async () => {
    const calls = backend()
    const w = await mounted()
    expect(args(calls, 'group_list')).toEqual({ type: 2, groupName: '' })
    expect(args(calls, 'shortcut_cmd_find')).toEqual({ groupId: '-1', name: null })
    const card = w.find('[data-id="s1"]')
    // a link to a group that is not loaded shows no tag
    expect(card.findAll('.n-tag').map((t) => t.text())).toEqual(['ops'])
    w.unmount()
  })

  it('the parameters follow the placeholders as the text is edited', async () => {
    backend()
    const w = await mounted()
    typeText('# {{x}}\necho {{user}}@{{host}}')
    await flushPromises()
    expect(params(w)).toEqual(['user', 'host'])
    await w.find('[data-param="host"] .arg-default input').setValue('127.0.0.1')
    typeText('# {{x}}\necho {{user}}@{{hostname}}')
    await flushPromises()
    expect(params(w)).toEqual(['user', 'hostname'])
    expect((w.find('[data-param="hostname"] .arg-default input').element as HTMLInputElement).value).toBe('')
    // one edit removing two placeholders drops both parameters
    typeText('echo {{a}} {{b}} {{c}}')
    typeText('echo {{b}}')
    await flushPromises()
    expect(params(w)).toEqual(['b'])
    w.unmount()
  })

  it('refuses a save without a name; saves once per burst of clicks with LF line ends', async () => {
    const calls = backend()
    const w = await mounted()
    await w.find('.save').trigger('click')
    await vi.advanceTimersByTimeAsync(200)
    expect(message.error).toHaveBeenCalledWith('请填写快捷命令名称')
    expect(calls.some((c) => c.cmd === 'shortcut_cmd_add')).toBe(false)
    await w.find('.name input').setValue('login')
    typeText('a {{p}}\r\nb\rc')
    await w.find('.save').trigger('click')
    await w.find('.save').trigger('click')
    await vi.advanceTimersByTimeAsync(200)
    await flushPromises()
    expect(calls.filter((c) => c.cmd === 'shortcut_cmd_add')).toHaveLength(1)
    expect(args(calls, 'shortcut_cmd_add').dto).toEqual({
      name: 'login',
      desc: null,
      cmd: 'a {{p}}\nb\nc',
      args: [{ name: 'p', desc: null, defaultValue: null }],
      groups: [],
      source_url: null,
      order: 0,
    })
    w.unmount()
  })

  it('a failed add shows the prefixed error and keeps the form', async () => {
    backend({ shortcut_cmd_add: new Error('database is locked') })
    const w = await mounted()
    await w.find('.name input').setValue('x')
    await w.find('.save').trigger('click')
    await vi.advanceTimersByTimeAsync(200)
    await flushPromises()
    expect(message.error).toHaveBeenCalledWith('新增失败database is locked')
    expect((w.find('.name input').element as HTMLInputElement).value).toBe('x')
    w.unmount()
  })

  it('an edit carries source_url back; deleting asks first', async () => {
    const calls = backend({
      shortcut_cmd_find_by_id: { id: 's1', name: 'login', desc: 'd', cmd: 'echo {{user}}', args: [{ name: 'user', desc: null, defaultValue: 'nv' }], order: 3, matchArgs: null, groups: ['ops'], source_url: 'cloud://x' },
      shortcut_cmd_upd: 's1',
    })
    const w = await mounted()
    await w.find('[data-id="s1"]').trigger('click')
    await flushPromises()
    expect(editors.at(-1)!.value).toBe('echo {{user}}')
    await w.find('.save').trigger('click')
    await vi.advanceTimersByTimeAsync(200)
    await flushPromises()
    expect(args(calls, 'shortcut_cmd_upd')).toMatchObject({ shortcutCmdId: 's1', dto: { source_url: 'cloud://x', order: 3, groups: ['ops'], args: [{ name: 'user', desc: null, defaultValue: 'nv' }] } })
    await w.find('.delete').trigger('click')
    expect(warning.mock.calls[0][0]).toMatchObject({ title: '警告', content: '确认删除吗?', positiveText: '确定' })
    await warning.mock.calls[0][0].onPositiveClick()
    expect(args(calls, 'shortcut_cmd_del')).toEqual({ shortcutCmdId: 's1' })
    w.unmount()
  })
})
