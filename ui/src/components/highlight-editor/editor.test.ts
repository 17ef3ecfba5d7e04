import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { getHighlightCache, resetHighlightCache } from '@/utils/terminal/highlight'
import { debounceDirective } from '@/plugins/directives'
import HighlightEditor from './index.vue'
import type { HighlightRule } from './rules'

const rule = (order: number, remark: string, status = true): HighlightRule => ({
  regular: remark,
  fontColor: '#BA55D3',
  backgroundColor: null,
  order,
  remark,
  status,
})

function backend(stored: HighlightRule[], failUpdate = false) {
  const calls: ShellMessage[] = []
  setTransport({
    post: async (m) => {
      calls.push(m)
      if (m.cmd === 'get_highlight') return { ok: true, value: stored }
      if (m.cmd === 'upd_highlight') return failUpdate ? { ok: false, error: '数据库未初始化' } : { ok: true, value: null }
      if (m.cmd === 'reset_highlight') return { ok: true, value: null }
      return { ok: false, error: `command \`${m.cmd}\` not found` }
    },
  })
  return calls
}

const sent = (calls: ShellMessage[]) =>
  calls.filter((c) => c.cmd === 'upd_highlight').map((c) => (JSON.parse(c.args).highlight as HighlightRule[]).map((r) => [r.remark, r.status]))

async function mounted() {
  const wrapper = mount(HighlightEditor, { global: { directives: { debounce: debounceDirective } } })
  await flushPromises()
  return wrapper
}

describe('highlight editor', () => {
  beforeEach(() => {
    resetHighlightCache()
    window.$message = { success: vi.fn(), error: vi.fn(), info: vi.fn() } as never
  })

  it('stores a status switch in place and hands the stored list to the highlighter', async () => {
    const calls = backend([rule(90, 'late'), rule(10, 'early')])
    const wrapper = await mounted()
    expect(wrapper.text()).toContain('late')
    await wrapper.findAll('.n-switch')[0].trigger('click')
    await flushPromises()
    expect(sent(calls)).toEqual([[['late', false], ['early', true]]])
    expect(getHighlightCache()?.map((r) => r.status)).toEqual([false, true])
    expect(window.$message?.success).toHaveBeenCalledWith('更新成功')
    wrapper.unmount()
  })

  it('shows the failure and hands nothing on when the store fails', async () => {
    const calls = backend([rule(80, 'a')], true)
    const wrapper = await mounted()
    await wrapper.find('.n-switch').trigger('click')
    await flushPromises()
    expect(sent(calls)).toHaveLength(1)
    expect(window.$message?.error).toHaveBeenCalledWith('数据库未初始化')
    expect(window.$message?.success).not.toHaveBeenCalled()
    expect(getHighlightCache()).toBeNull()
    wrapper.unmount()
  })

  it('reset reloads the list and applies it', async () => {
    const calls = backend([rule(70, 'ip')])
    const wrapper = await mounted()
    const resetButton = wrapper.findAll('button').find((b) => b.text() === '恢复默认')
    await resetButton!.trigger('click')
    await flushPromises()
    expect(calls.map((c) => c.cmd)).toEqual(['get_highlight', 'reset_highlight', 'get_highlight'])
    expect(window.$message?.success).toHaveBeenCalledWith('重置成功')
    expect(getHighlightCache()?.map((r) => r.remark)).toEqual(['ip'])
    wrapper.unmount()
  })
})
