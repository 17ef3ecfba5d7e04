import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { createAppI18n } from '@/locales'
import HotkeyEditor from './index.vue'

function backend(map: Record<string, string[]>) {
  const calls: ShellMessage[] = []
  setTransport({
    post: async (m) => {
      calls.push(m)
      const args = JSON.parse(m.args)
      if (m.cmd === 'get_hotkeys') return { ok: true, value: map }
      if (m.cmd === 'check_hotkey') return { ok: true, value: !Object.values(map).some((l) => l.includes(args.hotkey)) }
      if (m.cmd === 'upd_hotkey') {
        map[args.id] = args.hotkeys
        return { ok: true, value: null }
      }
      return { ok: false, error: `command \`${m.cmd}\` not found` }
    },
  })
  return calls
}

const count = (calls: ShellMessage[], cmd: string) => calls.filter((c) => c.cmd === cmd).length

function key(type: 'keydown' | 'keyup', key: string, code: string) {
  document.querySelector('.key-target')!.dispatchEvent(new KeyboardEvent(type, { key, code, bubbles: true }))
}
function chord(keys: [string, string][]) {
  for (const [k, c] of keys) key('keydown', k, c)
  for (const [k, c] of [...keys].reverse()) key('keyup', k, c)
}

describe('hotkey editor', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    window.$message = { success: vi.fn(), error: vi.fn(), info: vi.fn() } as never
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  async function mounted() {
    const wrapper = mount(HotkeyEditor, { global: { plugins: [createAppI18n('zh-CN')] }, attachTo: document.body })
    await vi.advanceTimersByTimeAsync(0)
    await flushPromises()
    return wrapper
  }

  it('lists actions in the reply order with their titles, the numbered tabs by number', async () => {
    // as the back end answers: its keys sorted as text
    const reply = Object.fromEntries(
      ['close-tab', 'history-cmd', 'next-tab', 'previous-tab', 'tab-1', 'tab-10', 'tab-2', 'tab-9', 'toggle-fullscreen'].map(
        (a) => [a, ['Ctrl-X']],
      ),
    )
    backend(reply)
    const wrapper = await mounted()
    const titles = wrapper.findAll('.title').map((t) => t.text())
    expect(titles).toEqual([
      '关闭标签页 (close-tab)',
      '历史命令 (history-cmd)',
      '下一个标签页 (next-tab)',
      '上一个标签页 (previous-tab)',
      'Tab 1 (tab-1)',
      'Tab 2 (tab-2)',
      'Tab 9 (tab-9)',
      'Tab 10 (tab-10)',
      '切换全屏 (toggle-fullscreen)',
    ])
    wrapper.unmount()
  })

  it('gives every action of the default set a title of its own', async () => {
    // the action ids under "hotkeys:" in the back end's default configuration
    const yaml = readFileSync(resolve(__dirname, '../../../../src/service/config/default_config.yaml'), 'utf8')
    const lines = yaml.split(/\r?\n/)
    const start = lines.indexOf('hotkeys:') + 1
    const end = lines.findIndex((line, i) => i >= start && /^\S/.test(line))
    const ids = lines
      .slice(start, end)
      .flatMap((line) => /^ {2}([\w()/-]+):$/.exec(line)?.[1] ?? [])
      .sort()
    expect(ids).toContain('broadcast-all-tabs')
    backend(Object.fromEntries(ids.map((id) => [id, []])))
    const wrapper = await mounted()
    const titles = wrapper.findAll('.title').map((t) => t.text().slice(0, -t.find('.muted').text().length).trim())
    expect(titles).toHaveLength(ids.length)
    for (const title of titles) expect(title).not.toMatch(/^message\./)
    expect(new Set(titles).size).toBe(titles.length)
    wrapper.unmount()
  })

  it('records a chord, stores it and lets the matcher reload; a taken chord is refused', async () => {
    const calls = backend({ 'close-tab': ['Ctrl-Shift-W'], copy: ['Ctrl-Shift-C'] })
    const wrapper = await mounted()
    const reloadsBefore = count(calls, 'get_hotkeys')
    const addButtons = wrapper.findAll('.add')
    await addButtons[0].trigger('click')
    await flushPromises()
    chord([
      ['Control', 'ControlLeft'],
      ['Shift', 'ShiftLeft'],
      ['k', 'KeyK'],
    ])
    await vi.advanceTimersByTimeAsync(1000)
    await flushPromises()
    const upd = calls.filter((c) => c.cmd === 'upd_hotkey').map((c) => JSON.parse(c.args))
    expect(upd).toEqual([{ id: 'close-tab', hotkeys: ['Ctrl-Shift-W', 'Ctrl-Shift-K'] }])
    expect(count(calls, 'get_hotkeys')).toBeGreaterThan(reloadsBefore)
    expect(wrapper.text()).toContain('Ctrl-Shift-K')

    await wrapper.findAll('.add')[1].trigger('click')
    await flushPromises()
    chord([
      ['Control', 'ControlLeft'],
      ['Shift', 'ShiftLeft'],
      ['w', 'KeyW'],
    ])
    await vi.advanceTimersByTimeAsync(1000)
    await flushPromises()
    expect(window.$message?.error).toHaveBeenCalledWith('快捷键已存在')
    expect(count(calls, 'upd_hotkey')).toBe(1)
    wrapper.unmount()
  })

  it('deleting a chord stores the rest and reloads the matcher', async () => {
    const calls = backend({ paste: ['Ctrl-Shift-V', 'Ctrl-V'] })
    const wrapper = await mounted()
    const reloadsBefore = count(calls, 'get_hotkeys')
    // per chord: its text, then its delete button
    const buttons = wrapper.findAll('.chords button')
    await buttons[1].trigger('click')
    await flushPromises()
    expect(calls.filter((c) => c.cmd === 'upd_hotkey').map((c) => JSON.parse(c.args))).toEqual([{ id: 'paste', hotkeys: ['Ctrl-V'] }])
    expect(count(calls, 'get_hotkeys')).toBeGreaterThan(reloadsBefore)
    wrapper.unmount()
  })
})
