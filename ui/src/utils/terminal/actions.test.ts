import { describe, expect, it, vi } from 'vitest'
import { terminalAction, type ActionTarget } from './actions'

function target(selection = '') {
  const calls: string[] = []
  const t: ActionTarget = {
    input: (d) => void calls.push('input:' + JSON.stringify(d)),
    getSelection: () => selection,
    copySelection: async () => (calls.push('copy'), true),
    clearSelection: () => void calls.push('clearSelection'),
    paste: async () => void calls.push('paste'),
    selectAll: () => void calls.push('selectAll'),
    clear: () => void calls.push('clear'),
    zoomIn: () => void calls.push('zoomIn'),
    zoomOut: () => void calls.push('zoomOut'),
    resetZoom: () => void calls.push('resetZoom'),
    scrollToTop: () => void calls.push('top'),
    scrollPages: (n) => void calls.push('pages:' + n),
    scrollToBottom: () => void calls.push('bottom'),
    isAlternateScreenActive: () => false,
    line: { reset: () => void calls.push('reset') },
  }
  return { t, calls }
}

describe('terminal hotkey actions', () => {
  it.each<[string, string, string, string[], string[]]>([
    ['ctrl-c with a selection copies', 'ctrl-c', 'sel', ['copy', 'clearSelection'], ['智能复制']],
    ['ctrl-c without a selection interrupts', 'ctrl-c', '', ['input:"\\u0003"', 'reset'], []],
    ['copy', 'copy', 'x', ['copy', 'clearSelection'], ['复制']],
    ['home', 'home', '', ['input:"\\u001bOH"'], []],
    ['end', 'end', '', ['input:"\\u001bOF"'], []],
    ['previous word on Linux', 'previous-word', '', ['input:"\\u001bb"'], []],
    ['next word on Linux', 'next-word', '', ['input:"\\u001bf"'], []],
    ['delete previous word', 'delete-previous-word', '', ['input:' + JSON.stringify('\x1b\x7f')], []],
    ['delete next word on Linux', 'delete-next-word', '', ['input:"\\u001bd"'], []],
    ['delete line', 'delete-line', '', ['input:"\\u001bw"'], []],
    ['scroll up', 'scroll-up', '', ['pages:-1'], []],
    ['scroll down', 'scroll-down', '', ['pages:1'], []],
    ['zoom', 'reset-zoom', '', ['resetZoom'], []],
    ['shortcut plane is not the terminal\'s', 'shortcut-plane', '', [], []],
  ])('%s', async (_label, action, selection, expected, infos) => {
    const { t, calls } = target(selection)
    const shown: string[] = []
    await terminalAction(action, t, { platform: 'linux', duplicate: vi.fn(), openSearch: vi.fn(), openHistory: vi.fn(), info: (x) => shown.push(x) })
    expect(calls).toEqual(expected)
    expect(shown).toEqual(infos)
  })

  it.each([
    ['previous-word', '\x1b[1;5D'],
    ['next-word', '\x1b[1;5C'],
    ['delete-next-word', '\x1bd\x1b[3;5~'],
  ])('Windows sequence of %s', async (action, seq) => {
    const { t, calls } = target()
    await terminalAction(action, t, { platform: 'windows', duplicate: vi.fn(), openSearch: vi.fn(), openHistory: vi.fn() })
    expect(calls).toEqual(['input:' + JSON.stringify(seq)])
  })
})
