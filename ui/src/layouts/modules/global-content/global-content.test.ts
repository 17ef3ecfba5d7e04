import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, onMounted, onUnmounted } from 'vue'
import { createMemoryHistory, createRouter, useRoute, type Router } from 'vue-router'
import { setShellInfo } from '@/shell'
import { useRouteStore } from '@/store/modules/route'
import { setTabNavigator, useTabStore } from '@/store/modules/tab'
import GlobalContent from './index.vue'
import { keptPageNames, pageCacheName } from './page-cache'

// Pages that say when they come and go, by the full path of their tab.
const mounted: string[] = []
const unmounted: string[] = []
const page = (name: string) =>
  defineComponent({
    name,
    setup() {
      const path = useRoute().fullPath
      onMounted(() => mounted.push(path))
      onUnmounted(() => unmounted.push(path))
      return () => h('div', { class: 'page' }, path)
    },
  })

let router: Router

async function host() {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'home', component: page('home') },
      { path: '/terminal', name: 'norvik_terminal', component: page('norvik_terminal'), meta: { multiTab: true } },
      { path: '/docker', name: 'norvik_docker', component: page('norvik_docker'), meta: { multiTab: true } },
      { path: '/about', name: 'about', component: page('about') },
    ],
  })
  const tabs = useTabStore()
  setTabNavigator({
    push: async (p) => !(await router.push(p)),
    normalize: (p) => router.resolve(p).fullPath,
  })
  // the tab list's part: every shown route is a tab
  router.afterEach((to) => {
    tabs.addTab(to)
    tabs.setActiveTab(to.fullPath)
  })
  await router.push('/')
  const wrapper = mount(GlobalContent, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, tabs }
}

async function go(path: string) {
  await router.push(path)
  await flushPromises()
}

describe('the page host', () => {
  beforeEach(() => {
    window.localStorage.clear()
    setActivePinia(createPinia())
    setShellInfo({ label: 'Norvik' })
    useRouteStore().cacheRoutes = ['home', 'norvik_terminal', 'norvik_docker']
    mounted.length = 0
    unmounted.length = 0
  })
  afterEach(() => {
    setTabNavigator(null)
    document.body.innerHTML = ''
  })

  it('keeps a hidden tab its own page and unmounts the page of a closed tab only', async () => {
    const { wrapper, tabs } = await host()
    await go('/terminal?channelId=a')
    await go('/terminal?channelId=b')
    await go('/docker?sessionId=1')
    expect(mounted).toEqual(['/', '/terminal?channelId=a', '/terminal?channelId=b', '/docker?sessionId=1'])
    expect(unmounted).toEqual([])

    // shown again, a hidden tab is the same page: a terminal keeps its session
    await go('/terminal?channelId=a')
    expect(mounted).toHaveLength(4)
    expect(wrapper.find('.page').text()).toBe('/terminal?channelId=a')

    // a tab closed behind the shown one, and the shown one closed (its first neighbour comes in front)
    await tabs.removeTab('/docker?sessionId=1')
    await flushPromises()
    expect(unmounted).toEqual(['/docker?sessionId=1'])
    await tabs.removeTab('/terminal?channelId=a')
    await flushPromises()
    expect(unmounted).toEqual(['/docker?sessionId=1', '/terminal?channelId=a'])
    expect(wrapper.find('.page').text()).toBe('/')

    // the tab left open still has its first page
    await go('/terminal?channelId=b')
    expect(mounted).toHaveLength(4)
    // a route opened again after its tab closed gets a page of its own
    await go('/docker?sessionId=1')
    expect(mounted.slice(4)).toEqual(['/docker?sessionId=1'])
    wrapper.unmount()
  })

  it('closing several tabs at once unmounts each of their pages', async () => {
    const { wrapper, tabs } = await host()
    for (const p of ['/terminal?channelId=a', '/docker?sessionId=1', '/terminal?channelId=b']) await go(p)
    await tabs.clearTab(['/terminal?channelId=b'])
    await flushPromises()
    expect(unmounted.sort()).toEqual(['/docker?sessionId=1', '/terminal?channelId=a'])
    wrapper.unmount()
  })

  it('does not keep a page whose route is not cached', async () => {
    const { wrapper } = await host()
    await go('/about')
    await go('/')
    expect(unmounted).toEqual(['/about'])
    await go('/about')
    expect(mounted.filter((p) => p === '/about')).toHaveLength(2)
    wrapper.unmount()
  })
})

describe('the names the page cache keeps', () => {
  const tab = (name: string, fullPath: string) => ({ name, fullPath })
  it.each([
    ['open tabs of cached routes', [tab('norvik_docker', '/docker?a=1')], null, [pageCacheName('/docker?a=1')]],
    ['not a tab of a route that is not cached', [tab('about', '/about')], null, []],
    ['the page shown before its tab exists', [], { name: 'norvik_terminal', fullPath: '/terminal?c=1' }, [pageCacheName('/terminal?c=1')]],
    ['one name for a page both shown and a tab', [tab('norvik_docker', '/docker?a=1')], { name: 'norvik_docker', fullPath: '/docker?a=1' }, [pageCacheName('/docker?a=1')]],
  ])('%s', (_, tabs, shown, names) => {
    expect(keptPageNames(tabs, ['norvik_docker', 'norvik_terminal'], shown)).toEqual(names)
  })

  it('names a full path with commas as one name', () => {
    // the cache reads a text pattern as a comma list
    expect(pageCacheName('/terminal?title=a,b&channelId=1')).not.toContain(',')
    expect(pageCacheName('/a?x=1')).not.toBe(pageCacheName('/a?x=2'))
  })
})
