import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'

// A stand-in for the editor library: one model whose changes are reported, and the Ctrl+S command.
const fake = vi.hoisted(() => {
  const listeners: (() => void)[] = []
  const model = {
    text: '',
    setValue(v: string) {
      model.text = v
      for (const l of listeners) l()
    },
    getValue: () => model.text,
    setEOL: () => undefined,
    onDidChangeContent: (l: () => void) => listeners.push(l),
  }
  const commands: (() => void)[] = []
  return { model, listeners, commands }
})
vi.mock('@/utils/monaco', () => ({
  monaco: {
    editor: {
      getModels: () => [fake.model],
      createModel: () => fake.model,
      setTheme: () => undefined,
      create: () => ({ addCommand: (_k: number, run: () => void) => fake.commands.push(run), dispose: () => undefined, getAction: () => null }),
      EndOfLinePreference: { TextDefined: 0 },
      EndOfLineSequence: { LF: 0, CRLF: 1 },
    },
    KeyMod: { CtrlCmd: 2048 },
    KeyCode: { KeyS: 49 },
    Uri: { parse: (s: string) => s },
  },
}))
const calls = vi.hoisted(() => ({ get: vi.fn(), upd: vi.fn() }))
vi.mock('@/service/file_manager', () => ({ getContent: calls.get, updContent: calls.upd }))
vi.mock('@/shell', () => ({ currentWindow: () => ({ toggleMaximize: vi.fn(), isMaximized: vi.fn(), minimize: vi.fn(), close: vi.fn() }) }))
vi.mock('vue-router', () => ({
  useRoute: () => ({ query: { channelId: 'c1', filePath: '/srv/a b&#.txt', fileName: 'a b&#.txt' } }),
}))

import { debounceDirective } from '@/plugins/directives'
import Editor from './index.vue'

type State = { modified: boolean; readOnce: boolean }
const ctrlS = () => fake.commands.at(-1)!()

describe('editor window', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    fake.model.text = ''
    fake.listeners.length = 0
    fake.commands.length = 0
    calls.get.mockReset()
    calls.upd.mockReset().mockResolvedValue(undefined)
    ;(window as unknown as { $message: unknown }).$message = { success: vi.fn(), error: vi.fn() }
  })
  afterEach(() => vi.useRealTimers())

  it('marks an edit, not the load, as a change, and saves once for two Ctrl+S within 250 ms', async () => {
    calls.get.mockResolvedValue('\uFEFFline\r\n')
    const wrapper = mount(Editor, { global: { directives: { debounce: debounceDirective } } })
    await flushPromises()
    const state = (wrapper.vm as unknown as { state: State }).state
    expect(state.modified).toBe(false)
    fake.model.setValue('\uFEFFedited\r\n')
    expect(state.modified).toBe(true)

    ctrlS()
    await vi.advanceTimersByTimeAsync(100)
    ctrlS()
    await vi.advanceTimersByTimeAsync(250)
    expect(calls.upd).toHaveBeenCalledTimes(1)
    expect(calls.upd).toHaveBeenCalledWith('c1', '/srv/a b&#.txt', '\uFEFFedited\r\n')
  })

  it('refuses to save before a read succeeded', async () => {
    calls.get.mockRejectedValue(new Error('file too large to edit: 70000000 bytes (limit 67108864)'))
    const wrapper = mount(Editor, { global: { directives: { debounce: debounceDirective } } })
    await flushPromises()
    ctrlS()
    await vi.advanceTimersByTimeAsync(300)
    expect(calls.upd).not.toHaveBeenCalled()
    expect((wrapper.vm as unknown as { state: State }).state.readOnce).toBe(false)
  })
})
