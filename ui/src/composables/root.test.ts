import { describe, expect, it, vi } from 'vitest'
import { handleRootHotkey, runRootMounted } from './root'
import { applyThemeMode, currentThemeMode } from '@/views/setting/components/theme-mode'

describe('root after mounting', () => {
  it.each([
    ['the main window', 'Norvik', ['update', 'sync', 'show']],
    ['an editor window', '编辑器0cc175b9c0f1b6a831c399e269772661', ['show']],
    ['a label differing in case', 'norvik', ['show']],
  ])('%s', async (_, label, expected) => {
    const order: string[] = []
    await runRootMounted({
      label,
      checkUpdate: async () => {
        await Promise.resolve()
        order.push('update')
      },
      startSync: () => order.push('sync'),
      show: async () => {
        order.push('show')
      },
    })
    expect(order).toEqual(expected)
  })

  it('still synchronises and shows after a failing update check', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const order: string[] = []
    await runRootMounted({
      label: 'Norvik',
      checkUpdate: () => Promise.reject('offline'),
      startSync: () => order.push('sync'),
      show: async () => {
        order.push('show')
      },
    })
    expect(order).toEqual(['sync', 'show'])
  })

  it('toggles broadcasting and opens the shortcut plane', async () => {
    const broadcastActive = { value: false }
    const setBroadcast = vi.fn(() => Promise.reject('not found'))
    const openShortcutPlane = vi.fn()
    for (const action of ['broadcast-all-tabs', 'shortcut-plane', 'broadcast-all-tabs', 'broadcast-all-tabs', 'close-tab']) {
      handleRootHotkey(action, { broadcastActive, setBroadcast, openShortcutPlane })
    }
    expect(setBroadcast.mock.calls).toEqual([[true], [false], [true]])
    expect(broadcastActive.value).toBe(true)
    expect(openShortcutPlane).toHaveBeenCalledTimes(1)
  })
})

describe('theme mode buttons', () => {
  it.each([
    ['light', { followSystemTheme: true, darkMode: true }, { followSystemTheme: false, darkMode: false }, [false]],
    ['dark', { followSystemTheme: false, darkMode: false }, { followSystemTheme: false, darkMode: true }, [true]],
    ['auto', { followSystemTheme: false, darkMode: false }, { followSystemTheme: true, darkMode: false }, []],
  ] as const)('%s', (mode, before, after, announced) => {
    const state = {
      ...before,
      setFollowSystemTheme(v: boolean) {
        this.followSystemTheme = v
      },
      setDarkMode(v: boolean) {
        this.darkMode = v
      },
    }
    const sent: boolean[] = []
    applyThemeMode(state, mode, (d) => sent.push(d))
    expect({ followSystemTheme: state.followSystemTheme, darkMode: state.darkMode }).toEqual(after)
    expect(sent).toEqual(announced)
    expect(currentThemeMode(state)).toBe(mode)
  })
})
