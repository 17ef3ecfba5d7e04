import { describe, expect, it, vi } from 'vitest'
import { navEntries, sectionOf } from './nav'
import { NO_UPDATE, type UpdateCheckDeps } from '@/service/update'
import { downloadProgress, formatPubDate, manualUpdateCheck, noteLines } from './update'

describe('navigation', () => {
  it('lists the sections in order with one active entry', () => {
    const entries = navEntries('hotKeys', (k) => `t(${k})`)
    expect(entries.map((e) => [e.key, e.active])).toEqual([
      ['app', false],
      ['terminal', false],
      ['theme', false],
      ['hotKeys', true],
      ['highlight', false],
    ])
    expect(entries[4].title).toBe('高亮')
    expect(entries[0].title).toBe('t(message.setting.app.title)')
  })

  it.each([
    ['app', 'app'],
    ['highlight', 'highlight'],
    ['sync', null],
    ['', null],
  ])('key %s shows %s', (key, section) => {
    expect(sectionOf(key)).toBe(section)
  })
})

describe('manualUpdateCheck', () => {
  const note = { version: '2.1.0', notes: 'a\nb', pubDate: '2026-01-02T03:04:05Z' }
  const offer = { version: '2.1.0', body: 'x', date: 'd', available: true }
  const deps = (platform: string, over: Partial<UpdateCheckDeps> = {}): UpdateCheckDeps => ({
    platform: async () => platform,
    check: async () => ({ ...NO_UPDATE }),
    notes: async () => [],
    ...over,
  })

  it.each([
    ['linux with notes', deps('linux', { notes: async () => [note] }), { kind: 'offer', update: { version: '2.1.0', body: 'a\nb', date: note.pubDate, available: true } }],
    ['linux without notes', deps('linux'), { kind: 'info', text: '暂无更新日志信息' }],
    ['linux, notes failing', deps('linux', { notes: () => Promise.reject('offline') }), { kind: 'error', text: '检查更新失败' }],
    ['platform failing', deps('linux', { platform: () => Promise.reject('x') }), { kind: 'error', text: '检查更新失败' }],
    ['windows, up to date', deps('windows'), { kind: 'info', text: '当前已是最新版本', isWindows: true }],
    ['windows, offered, notes failing', deps('windows', { check: async () => offer, notes: () => Promise.reject('x') }), { kind: 'offer', update: offer, notes: [], isWindows: true }],
  ])('%s', async (_, d, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await manualUpdateCheck(d)).toMatchObject(expected)
  })
})

describe('release notes display', () => {
  it('drops empty lines and trims', () => {
    expect(noteLines('first\n\n  third  ')).toEqual(['first', 'third'])
    expect(noteLines(null)).toEqual([])
  })
  it('keeps a date it cannot read as written', () => {
    expect(formatPubDate('soon')).toBe('soon')
    expect(formatPubDate('2026-01-02T03:04:05')).toBe('2026-01-02 03:04:05')
  })
})

describe('downloadProgress', () => {
  it.each([
    ['known size', 100, [[30, 100], [100, 100]]],
    ['unknown size reports nothing', null, []],
  ])('%s', (_, contentLength, expected) => {
    vi.spyOn(console, 'info').mockImplementation(() => {})
    const seen: number[][] = []
    const on = downloadProgress((r, t) => seen.push([r, t]))
    on({ event: 'Started', data: { contentLength } })
    on({ event: 'Progress', data: { chunkLength: 30 } })
    on({ event: 'Progress', data: { chunkLength: 70 } })
    on({ event: 'Finished' })
    expect(seen).toEqual(expected)
  })
})
