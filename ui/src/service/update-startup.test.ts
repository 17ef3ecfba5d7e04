import { beforeEach, describe, expect, it, vi } from 'vitest'
import { NO_UPDATE, runStartupUpdateCheck, startupUpdate, type StartupUpdateDeps } from './update'

const NOTES = [
  { version: '2.1.0', notes: 'a\nb', pubDate: '2026-01-02 03:04:05' },
  { version: '2.0.9', notes: 'c', pubDate: '2025-12-01' },
]

function deps(overrides: Partial<StartupUpdateDeps> = {}) {
  return {
    platform: vi.fn(async () => 'linux'),
    check: vi.fn(async () => ({ version: '3.0.0', body: 'n', date: 'd', available: true })),
    notes: vi.fn(async () => NOTES),
    postponed: vi.fn(() => null as string | null),
    ...overrides,
  }
}

describe('start-up update check', () => {
  beforeEach(() => {
    startupUpdate.update = { ...NO_UPDATE }
    startupUpdate.notes = []
    startupUpdate.visible = false
  })

  it('on linux offers the newest note and never asks the updater', async () => {
    const d = deps()
    await runStartupUpdateCheck(d)
    expect(d.check).not.toHaveBeenCalled()
    expect(startupUpdate.update).toEqual({ version: '2.1.0', body: 'a\nb', date: '2026-01-02 03:04:05', available: true })
    expect(startupUpdate.notes).toEqual(NOTES)
    expect(startupUpdate.visible).toBe(true)
    expect(startupUpdate.isWindows).toBe(false)
  })

  it('stays quiet for a postponed version, and speaks for a later one', async () => {
    await runStartupUpdateCheck(deps({ postponed: () => '2.1.0' }))
    expect(startupUpdate.visible).toBe(false)
    await runStartupUpdateCheck(deps({ postponed: () => '2.0.9' }))
    expect(startupUpdate.visible).toBe(true)
  })

  it('goes on silently when the list fails or is empty', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await runStartupUpdateCheck(deps({ notes: async () => Promise.reject(new Error('timed out')) }))
    expect(startupUpdate.update.available).toBe(false)
    expect(log).toHaveBeenCalledWith('获取更新日志失败:', expect.any(Error))
    await runStartupUpdateCheck(deps({ notes: async () => [] }))
    expect(startupUpdate.update.available).toBe(false)
    log.mockRestore()
  })

  it('on windows offers what the updater found', async () => {
    const info = vi.spyOn(console, 'log').mockImplementation(() => {})
    await runStartupUpdateCheck(deps({ platform: async () => 'windows' }))
    expect(startupUpdate.update.version).toBe('3.0.0')
    expect(startupUpdate.visible).toBe(true)
    expect(info).toHaveBeenCalledWith('发现新版本:', '3.0.0')
    await runStartupUpdateCheck(deps({ platform: async () => 'windows', check: async () => ({ ...NO_UPDATE }) }))
    expect(info).toHaveBeenCalledWith('当前已是最新版本')
    info.mockRestore()
  })

  // A failure says which step failed; the platform is only recorded once it was read.
  it.each<[string, Partial<StartupUpdateDeps>, string, boolean]>([
    ['the platform', { platform: () => Promise.reject(new Error('no shell')) }, '检查更新失败:', true],
    ['the updater on windows', { platform: async () => 'windows', check: () => Promise.reject(new Error('offline')) }, '检查更新失败:', true],
    ['the notes elsewhere', { notes: () => Promise.reject(new Error('offline')) }, '获取更新日志失败:', false],
  ])('a failing step, %s, offers nothing and is logged', async (_, over, text, isWindows) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    startupUpdate.isWindows = true
    await runStartupUpdateCheck(deps(over))
    expect(log).toHaveBeenCalledWith(text, expect.any(Error))
    expect(startupUpdate.visible).toBe(false)
    expect(startupUpdate.isWindows).toBe(isWindows)
    log.mockRestore()
  })
})
