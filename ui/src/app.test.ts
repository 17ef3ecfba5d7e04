import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import CryptoJS from 'crypto-js'
import type { ShellMessage } from '@/shell/transport'

/**
 * The whole frame started as a window starts it, against a fake shell whose back end knows none of
 * the other features' commands yet.
 */
async function startWindow(label: string, token: string | null) {
  vi.resetModules()
  window.localStorage.clear()
  document.documentElement.removeAttribute('style')
  document.documentElement.className = ''
  document.body.innerHTML = '<div id="app"><div id="appLoading"></div></div>'
  window.history.replaceState(null, '', '/')
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
  })) as never

  const calls: ShellMessage[] = []
  const { setTransport } = await import('@/shell/transport')
  setTransport({
    post: async (m) => {
      calls.push(m)
      if (m.cmd === 'plugin:app|init') return { ok: true, value: { label, platform: 'linux', osVersion: '6.1', appVersion: '2.0.2' } }
      if (m.cmd.startsWith('plugin:')) return { ok: true, value: null }
      return { ok: false, error: `command \`${m.cmd}\` not found` }
    },
  })
  if (token !== null) {
    const record = JSON.stringify({ value: token, expire: null })
    window.localStorage.setItem('token', CryptoJS.AES.encrypt(record, __LOCAL_STORAGE_PASSPHRASE__).toString())
  }
  const { start } = await import('./bootstrap')
  const app = await start()
  await flushPromises()
  await new Promise((r) => setTimeout(r, 50))
  await flushPromises()
  const { router } = await import('@/router')
  return { app, calls, router }
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  // The features' failed calls leave messages whose hide timers outlive the test and would fire
  // once the page environment is gone; the clock runs on as usual, and those timers are dropped.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true })
})

afterEach(() => {
  vi.clearAllTimers()
  vi.useRealTimers()
})

describe('the started frame', () => {
  it('shows the sign-in route without a token', async () => {
    const { router, calls, app } = await startWindow('Norvik', null)
    expect(router.currentRoute.value.name).toBe('login')
    expect(router.currentRoute.value.query).toEqual({ redirect: '/norvik/session' })
    expect(calls.map((c) => c.cmd)).toContain('plugin:window|show')
    app.unmount()
  })

  it('reaches the session list with the temporary token', async () => {
    const { router, app } = await startWindow('Norvik', 'kbzcmjgzlIlmpm')
    expect(router.currentRoute.value.fullPath).toBe('/norvik/session')
    expect(document.title).toBe('会话')
    expect(document.querySelectorAll('.mix-menu')).toHaveLength(4)
    expect([...document.querySelectorAll('.tab-detail .title')].map((e) => e.textContent)).toEqual(['会话'])
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(document.documentElement.style.getPropertyValue('--primary-color')).toBe('24,144,255')
    expect(document.documentElement.style.getPropertyValue('--primary-color10')).toBe('0,39,102')

    const { dispatchShellEvents } = await import('@/shell/events')
    dispatchShellEvents([{ event: 'app-theme-dark-mode', payload: { darkMode: false } }])
    await flushPromises()
    expect(document.documentElement.classList.contains('dark')).toBe(false)

    await router.push('/setting')
    await flushPromises()
    expect([...document.querySelectorAll('.tab-detail .title')].map((e) => e.textContent)).toEqual(['会话', '设置'])
    window.dispatchEvent(new Event('beforeunload'))
    const { localStg } = await import('@/utils/storage')
    expect(localStg.get<Array<{ fullPath: string }>>('multiTabRoutes')!.map((t) => t.fullPath)).toEqual(['/norvik/session', '/setting'])
    expect(localStg.get<{ darkMode: boolean }>('themeSettings')!.darkMode).toBe(false)
    app.unmount()
  })

  it('lets an editor window leave the stored tabs alone', async () => {
    const { app, calls } = await startWindow('编辑器0cc175b9c0f1b6a831c399e269772661', 'kbzcmjgzlIlmpm')
    window.dispatchEvent(new Event('beforeunload'))
    expect(window.localStorage.getItem('multiTabRoutes')).toBeNull()
    app.unmount()
  })
})
