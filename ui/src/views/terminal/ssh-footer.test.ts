import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, onMounted, onUnmounted } from 'vue'
import { mount } from '@vue/test-utils'
import { ViewFocusManager, FocusKind } from '@/utils/terminal/view-focus-manager'
import { addTerm, removeTerm } from '@/utils/terminal/registry'
import SshFooter from './ssh-footer.vue'
import { FOOTER_TABS, registerFooterPanel, unregisterFooterPanel, type FooterTabValue } from './footer-panels'

const life: string[] = []

function fakePanel(value: FooterTabValue) {
  const component = defineComponent({
    props: { active: Boolean, channelId: String },
    emits: ['execute'],
    setup(props, { emit }) {
      onMounted(() => life.push('mount ' + value))
      onUnmounted(() => life.push('unmount ' + value))
      return () => h('button', { class: 'fake', 'data-active': String(props.active), onClick: () => emit('execute', 'ls -l\n') }, value)
    },
  })
  registerFooterPanel(value, {
    component,
    bind: (ctx) => ({ active: ctx.active, channelId: ctx.channelId, onExecute: ctx.execute }),
  })
}

function mountFooter(online = true) {
  const view = new ViewFocusManager().createView('c1')
  const fit = vi.fn()
  const wrapper = mount(SshFooter, {
    props: { sessionId: 's1', channelId: 'c1', baseInfo: { online }, view, debouncedFit: fit },
    attachTo: document.body,
  })
  return { wrapper, view, fit }
}

const tabTexts = (w: ReturnType<typeof mountFooter>['wrapper']) => w.findAll('.n-tabs-tab').map((t) => t.text())
const state = (w: ReturnType<typeof mountFooter>['wrapper']) => (w.vm as unknown as { state: { fixed: boolean; expanded: boolean; selected: string } }).state

async function select(w: ReturnType<typeof mountFooter>['wrapper'], label: string) {
  const tab = w.findAll('.n-tabs-tab').find((t) => t.text() === label)!
  await tab.trigger('click')
  await nextTick()
}

describe('ssh footer card', () => {
  beforeEach(() => {
    life.length = 0
    for (const t of FOOTER_TABS) unregisterFooterPanel(t.value)
  })
  afterEach(() => {
    document.body.innerHTML = ''
    vi.useRealTimers()
  })

  it('shows only registered tabs, in the fixed order, whatever the order of registration', () => {
    fakePanel('shortcutCmd')
    fakePanel('fileManager')
    fakePanel('portForwarding')
    const { wrapper } = mountFooter()
    expect(tabTexts(wrapper)).toEqual(['SFTP', '端口转发', '快捷命令'])
    wrapper.unmount()
  })

  it('creates a panel on first show and keeps it; the file manager lives only while selected and online', async () => {
    fakePanel('fileManager')
    fakePanel('portForwarding')
    fakePanel('shortcutCmd')
    const { wrapper } = mountFooter()
    expect(life).toEqual([])
    await select(wrapper, '端口转发')
    await select(wrapper, 'SFTP')
    await select(wrapper, '快捷命令')
    await select(wrapper, '端口转发')
    expect([...life].sort()).toEqual(['mount fileManager', 'mount portForwarding', 'mount shortcutCmd', 'unmount fileManager'])
    const active = wrapper.findAll('.fake').map((b) => [b.text(), b.attributes('data-active')])
    expect(active).toEqual([
      ['portForwarding', 'true'],
      ['shortcutCmd', 'false'],
    ])
    wrapper.unmount()

    life.length = 0
    const offline = mountFooter(false)
    await select(offline.wrapper, 'SFTP')
    expect(life).toEqual([])
    offline.wrapper.unmount()
  })

  it('types a panel’s text into its own terminal', async () => {
    fakePanel('shortcutCmd')
    const typed: string[] = []
    const term = { onReceive: () => {}, input: (t: string) => typed.push(t) }
    addTerm('C1', term)
    const { wrapper } = mountFooter()
    await select(wrapper, '快捷命令')
    await wrapper.find('.fake').trigger('click')
    expect(typed).toEqual(['ls -l\n'])
    removeTerm('C1', term)
    wrapper.unmount()
  })

  it('switches mode: fixed selects the file manager, floating selects no tab; each switch reports and re-fits', async () => {
    vi.useFakeTimers()
    fakePanel('shortcutCmd')
    const { wrapper, fit } = mountFooter()
    expect(state(wrapper).selected).toBe('wait')
    await select(wrapper, '快捷命令')
    expect(state(wrapper).expanded).toBe(true)
    expect(wrapper.find('.ssh-footer').classes()).toContain('expanded')

    await wrapper.find('.mode').trigger('click')
    expect(state(wrapper)).toMatchObject({ fixed: true, expanded: false, selected: 'fileManager' })
    expect(wrapper.find('.mode').text()).toBe('固定')
    expect(wrapper.find('.ssh-footer').classes()).toContain('no-transition')
    await nextTick()
    await vi.advanceTimersByTimeAsync(50)
    expect(wrapper.find('.ssh-footer').classes()).not.toContain('no-transition')

    await wrapper.find('.mode').trigger('click')
    expect(state(wrapper)).toMatchObject({ fixed: false, selected: 'virtual_value' })
    expect(wrapper.find('.mode').text()).toBe('浮动')
    expect(wrapper.emitted('updateFixedMode')).toEqual([[true], [false]])
    expect(fit).toHaveBeenCalledTimes(2)
    wrapper.unmount()
  })

  it('sets its view to no focus when mounted, and collapses when the terminal takes the focus while floating', async () => {
    fakePanel('shortcutCmd')
    const { wrapper, view } = mountFooter()
    expect(view.focused_).toBe(FocusKind.NONE)
    await select(wrapper, '快捷命令')
    view.emitFocused(FocusKind.TERMINAL)
    await nextTick()
    expect(state(wrapper)).toMatchObject({ expanded: false, selected: 'virtual_value' })

    await wrapper.find('.mode').trigger('click')
    await select(wrapper, '快捷命令')
    view.emitFocused(FocusKind.TERMINAL)
    expect(state(wrapper).selected).toBe('shortcutCmd')
    wrapper.unmount()
  })
})
