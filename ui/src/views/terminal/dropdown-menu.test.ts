import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import type { CompletionItem } from '@/service/history-cmd'
import DropdownMenu from './dropdown-menu.vue'

const options: CompletionItem[] = [{ type: 'HISTORY_CMD', label: 'ls -la', value: '1', desc: null }]

describe('the completion menu', () => {
  it('opens right of the caret, and left of it where the window has no room on the right', async () => {
    const el = document.createElement('div')
    el.id = 'terminalm1'
    document.body.appendChild(el)
    const left = async (x: number) => {
      const w = mount(DropdownMenu, {
        props: { options, show: true, x, y: 40, containerId: '#terminalm1', highlighted: null },
        attachTo: document.body,
      })
      await w.vm.$nextTick()
      const style = (w.find('.dropdown-menu').element as HTMLElement).style
      const at = [style.left, style.top]
      w.unmount()
      return at
    }
    const right = window.innerWidth
    expect(await left(100)).toEqual(['100px', '40px'])
    expect(await left(right - 182)).toEqual([`${right - 182}px`, '40px'])
    expect(await left(right - 181)).toEqual([`${right - 181 - 182}px`, '40px'])
    el.remove()
  })
})
