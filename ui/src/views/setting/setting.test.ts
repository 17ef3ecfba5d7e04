import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { createAppI18n } from '@/locales'
import { debounceDirective } from '@/plugins/directives'
import { useThemeStore } from '@/store/modules/theme'
import { DEFAULT_TERMINAL_SETTINGS } from '@/utils/terminal/settings'
import Setting from './index.vue'

// the stored terminal record the fake back end answers with: the built-in defaults
const TERMINAL = { ...DEFAULT_TERMINAL_SETTINGS }

function backend() {
  const calls: ShellMessage[] = []
  setTransport({
    post: async (m) => {
      calls.push(m)
      if (m.cmd === 'get_app') return { ok: true, value: { language: 'zh-CN', enableAutoUpdate: true, enableAnalysis: true } }
      if (m.cmd === 'get_terminal') return { ok: true, value: { ...TERMINAL } }
      if (m.cmd === 'system_font_list') return { ok: false, error: 'fontconfig unavailable' }
      if (m.cmd.startsWith('upd_')) return { ok: true, value: null }
      return { ok: false, error: `command \`${m.cmd}\` not found` }
    },
  })
  return calls
}

const navButton = (wrapper: ReturnType<typeof mount>, title: string) =>
  wrapper.findAll('.nav button').find((b) => b.text() === title)!

describe('settings page', () => {
  let pinia: ReturnType<typeof createPinia>
  beforeEach(() => {
    pinia = createPinia()
    window.$message = { success: vi.fn(), error: vi.fn(), info: vi.fn() } as never
    vi.spyOn(console, 'warn').mockImplementation(() => {})
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  async function mounted() {
    const wrapper = mount(Setting, {
      global: { plugins: [createAppI18n('zh-CN'), pinia], directives: { debounce: debounceDirective } },
      attachTo: document.body,
    })
    await flushPromises()
    return wrapper
  }

  it('reloads a section each time it is shown and writes nothing for loading it', async () => {
    const calls = backend()
    const wrapper = await mounted()
    await navButton(wrapper, '终端').trigger('click')
    await new Promise((r) => setTimeout(r, 500))
    await flushPromises()
    await navButton(wrapper, '应用').trigger('click')
    await new Promise((r) => setTimeout(r, 500))
    await flushPromises()
    const cmds = calls.map((c) => c.cmd)
    expect(cmds.filter((c) => c === 'get_app')).toHaveLength(2)
    expect(cmds).toContain('get_terminal')
    expect(cmds.filter((c) => c.startsWith('upd_'))).toEqual([])
    wrapper.unmount()
  })

  it('shows a fresh installation and sends the whole record on a change', async () => {
    const calls = backend()
    const wrapper = await mounted()
    await navButton(wrapper, '终端').trigger('click')
    await new Promise((r) => setTimeout(r, 500))
    await flushPromises()
    const inputs = wrapper.findAll('input').map((i) => (i.element as HTMLInputElement).value)
    expect(inputs).toEqual(expect.arrayContaining(['25000', '14', '400', '700', '10']))
    // the font list failed: the select has no options but still shows the family
    expect(wrapper.text()).toContain('JetBrainsMono')

    const theme = useThemeStore(pinia)
    const restore = wrapper.findAll('.setting-row').find((r) => r.text().includes('启动时恢复终端标签'))!
    await restore.find('.n-switch').trigger('click')
    await flushPromises()
    const upd = calls.filter((c) => c.cmd === 'upd_terminal').map((c) => JSON.parse(c.args).terminal)
    expect(upd).toEqual([{ ...TERMINAL, restoreTerminalTabsOnAppStart: false }])
    expect(theme.tab.isCache).toBe(false)
    wrapper.unmount()
  })
})
