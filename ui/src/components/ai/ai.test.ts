import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { aiEntry, fillAiEntry } from '@/views/terminal/ai-entry'
import AiSuggestion from './ai-suggestion.vue'
import AiTranslation from './ai-translation.vue'
import AiDialogs from './ai-dialogs.vue'
import { collectArgs, finalCommand, parseSuggestion, SUGGESTION_FAILED_TEXT } from './suggestion'

type Reply = { ok: true; value: unknown } | { ok: false; error: string }

function backend(handlers: Record<string, (m: ShellMessage) => Reply>) {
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

const answer = (data: unknown, counts = { maxCount: 100, curCount: 7 }) => ({ ok: true as const, value: { ...counts, data } })

describe('suggestion rules', () => {
  it('collects one argument per marker anywhere in the reply text, repeats included', () => {
    const data = JSON.stringify({ cmd: 'cp {{src}} {{dst}}', desc: 'copies `{{src}}` to {{dst}}' })
    expect(collectArgs(data).map((a) => a.name)).toEqual(['src', 'dst', 'src', 'dst'])
    expect(collectArgs('no markers {here} {{}}')).toEqual([])
  })

  it.each([
    ['an empty value keeps the marker', 'ls {{dir}}', [['dir', '']], 'ls {{dir}}'],
    ['a value goes in everywhere', 'cp {{f}} {{f}}.bak', [['f', 'a']], 'cp a a.bak'],
    ['"$&" and "$1" stay as typed', 'echo {{x}}', [['x', '$& $1 $$']], 'echo $& $1 $$'],
    ['a repeated name takes its first value', 'rm {{f}}', [['f', 'one'], ['f', 'two']], 'rm one'],
    ['a name with pattern characters is matched literally', 'grep {{a.b}} {{a-b}}', [['a.b', 'x'], ['a-b', '']], 'grep x {{a-b}}'],
  ])('final command: %s', (_, cmd, args, expected) => {
    expect(finalCommand(cmd, args.map(([name, value]) => ({ name, value })))).toBe(expected)
  })

  it.each([
    ['not JSON', { data: 'ls -la' }],
    ['a JSON array', { data: '["ls"]' }],
    ['a number cmd', { data: '{"cmd": 5, "desc": "x"}' }],
    ['JSON null', { data: 'null' }],
    ['no data', { data: null }],
    ['no reply', null],
  ])('falls back on %s, with the question stripped of its marks', (_, reply) => {
    for (const [question, bare] of [
      ['??列出目录', '列出目录'],
      ['？？列出目录', '列出目录'],
    ]) {
      const s = parseSuggestion(reply === null ? null : { maxCount: 1, curCount: 1, ...reply }, question)
      expect(s).toEqual({ cmd: bare, desc: SUGGESTION_FAILED_TEXT, risk_warning: '', options: [], args: [] })
    }
  })
})

describe('AiSuggestion', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    window.$message = { success: vi.fn(), error: vi.fn() } as never
    localStorage.clear()
  })
  afterEach(() => setTransport(null))

  it('asks with the whole question, fills the command from its fields and emits it', async () => {
    const calls = backend({
      server_ai_cmd: () =>
        answer(
          JSON.stringify({
            cmd: 'ls -la {{dir}}',
            desc: '列出 `{{dir}}` <b>粗体</b> [x](javascript:alert(1))',
            risk_warning: '  ',
            options: [{ name: '-la', desc: '全部' }],
          }),
        ),
    })
    const w = mount(AiSuggestion, { props: { userProblem: '??列出目录' }, global: { plugins: [createPinia()] } })
    expect(w.text()).toContain('AI 正在分析命令...')
    await flushPromises()
    expect(JSON.parse(calls.find((c) => c.cmd === 'server_ai_cmd')!.args)).toEqual({ token: '', question: '??列出目录' })
    expect(w.text()).toContain('~ ??列出目录')
    expect(w.text()).toContain('7 / 100')
    expect(w.text()).not.toContain('风险提示')
    expect(w.text()).toContain('命令选项说明：')
    // the answer's own HTML is text, and a script address is no link
    const markdown = w.find('.markdown')
    expect(markdown.find('b').exists()).toBe(false)
    expect(markdown.text()).toContain('<b>粗体</b>')
    expect(markdown.find('a').exists()).toBe(false)
    const inputs = w.findAll('input')
    expect(inputs.map((i) => i.attributes('placeholder'))).toEqual(['请输入 dir', '请输入 dir'])
    expect(w.find('.command').text()).toBe('ls -la {{dir}}')
    await inputs[0].setValue('/tmp/a b')
    expect(w.find('.command').text()).toBe('ls -la /tmp/a b')
    const buttons = w.findAll('button')
    await buttons.find((b) => b.text() === '粘贴')!.trigger('click')
    await buttons.find((b) => b.text() === '运 行')!.trigger('click')
    expect(w.emitted('paste')).toEqual([['ls -la /tmp/a b']])
    expect(w.emitted('execute')).toEqual([['ls -la /tmp/a b']])
  })

  it('a failed call shows the fallback, which can still be run; a non-blank warning shows its box', async () => {
    backend({ server_ai_cmd: () => ({ ok: false, error: 'HTTP Error 500: Internal Server Error' }) })
    const w = mount(AiSuggestion, { props: { userProblem: '？？删除日志' }, global: { plugins: [createPinia()] } })
    await flushPromises()
    expect(window.$message!.error).toHaveBeenCalledWith('HTTP Error 500: Internal Server Error')
    expect(w.text()).toContain(SUGGESTION_FAILED_TEXT)
    expect(w.text()).not.toContain(' / ')
    await w.findAll('button').find((b) => b.text() === '运 行')!.trigger('click')
    expect(w.emitted('execute')).toEqual([['删除日志']])

    backend({ server_ai_cmd: () => answer(JSON.stringify({ cmd: 'rm -rf x', desc: '', risk_warning: '不可恢复' })) })
    const risky = mount(AiSuggestion, { props: { userProblem: '??x' }, global: { plugins: [createPinia()] } })
    await flushPromises()
    expect(risky.text()).toContain('风险提示')
    expect(risky.text()).toContain('不可恢复')
  })
})

describe('AiTranslation', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    window.$message = { success: vi.fn(), error: vi.fn() } as never
  })
  afterEach(() => setTransport(null))

  it('renders the translation, copies it, then closes', async () => {
    const calls = backend({ server_ai_translation: () => answer('详见 [文档](https://docs.example.com/g) 与 <b>粗体</b>') })
    const w = mount(AiTranslation, { props: { userInput: 'No such file' }, global: { plugins: [createPinia()] } })
    await flushPromises()
    expect(JSON.parse(calls.find((c) => c.cmd === 'server_ai_translation')!.args).question).toBe('No such file')
    const result = w.find('.result')
    expect(result.find('a').attributes('href')).toBe('https://docs.example.com/g')
    expect(result.find('b').exists()).toBe(false)
    expect(result.text()).toContain('<b>粗体</b>')
    await w.findAll('button').find((b) => b.text() === '复制结果')!.trigger('click')
    await flushPromises()
    const write = calls.find((c) => c.cmd === 'plugin:clipboard-manager|write_text')!
    expect(JSON.parse(write.args).text).toBe('详见 [文档](https://docs.example.com/g) 与 <b>粗体</b>')
    expect(window.$message!.success).toHaveBeenCalledWith('翻译结果已复制到剪贴板')
    expect(Object.keys(w.emitted())).toEqual(expect.arrayContaining(['copy', 'cancel']))
  })

  it.each([
    ['a failed call', { ok: false as const, error: 'x' }],
    ['no data', answer(null)],
  ])('%s shows the failure text, no counts and nothing to copy', async (_, reply) => {
    backend({ server_ai_translation: () => reply })
    const w = mount(AiTranslation, { props: { userInput: 'x' }, global: { plugins: [createPinia()] } })
    await flushPromises()
    expect(w.text()).toContain('翻译失败，请稍后重试。')
    if (reply.ok) expect(w.text()).toContain('7 / 100')
    else expect(w.text()).not.toContain(' / ')
    expect(w.findAll('button').find((b) => b.text() === '复制结果')!.attributes('disabled')).toBeDefined()
  })

  it('a failing clipboard shows its own message', async () => {
    backend({
      server_ai_translation: () => answer('好'),
      'plugin:clipboard-manager|write_text': () => ({ ok: false, error: 'no clipboard' }),
    })
    const w = mount(AiTranslation, { props: { userInput: 'x' }, global: { plugins: [createPinia()] } })
    await flushPromises()
    await w.findAll('button').find((b) => b.text() === '复制结果')!.trigger('click')
    await flushPromises()
    expect(window.$message!.error).toHaveBeenCalledWith('复制失败')
  })
})

describe('the AI dialogs', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    window.$message = { success: vi.fn(), error: vi.fn() } as never
  })
  afterEach(() => {
    setTransport(null)
    fillAiEntry(null)
    document.body.innerHTML = ''
  })

  it('fill the terminal entry; each opener resolves with what the user chose', async () => {
    backend({ server_ai_cmd: () => answer(JSON.stringify({ cmd: 'pwd', desc: '' })), server_ai_translation: () => answer('好') })
    const w = mount(AiDialogs, { global: { plugins: [createPinia()] }, attachTo: document.body })
    const entry = aiEntry()!
    expect(entry).not.toBeNull()

    const suggested = entry.openSuggestion('??where')
    await flushPromises()
    const press = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)!.click()
    press('粘贴')
    expect(await suggested).toEqual({ action: 'paste', text: 'pwd' })

    // an empty text opens nothing
    expect(await entry.openTranslation('')).toEqual({ cancelled: false })
    expect(document.querySelector('.ai-translation')).toBeNull()

    const translated = entry.openTranslation('hello')
    await flushPromises()
    expect(document.querySelector('.ai-translation')).not.toBeNull()
    press('取 消')
    expect(await translated).toEqual({ cancelled: true })

    w.unmount()
    expect(aiEntry()).toBeNull()
  })
})
