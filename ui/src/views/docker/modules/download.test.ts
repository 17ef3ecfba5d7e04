import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { dispatchShellEvents } from '@/shell/events'
import { downloadText, EXPORT_DONE_EVENT, EXPORT_UNANSWERED, EXPORT_WAIT_MS } from './download'

// what the window tells once a download has ended
const tell = (payload: unknown) => dispatchShellEvents([{ event: EXPORT_DONE_EVENT, payload }])

describe('an export through the window', () => {
  let clicked: string[]
  beforeEach(() => {
    vi.useFakeTimers()
    clicked = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download)
    })
    URL.createObjectURL = vi.fn(() => 'blob:norvik://localhost/1')
    URL.revokeObjectURL = vi.fn()
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it.each([
    ['written', { name: 'a.txt', path: '/home/u/Downloads/a (1).txt' }, { saved: '/home/u/Downloads/a (1).txt' }],
    ['refused with a reason', { name: 'a.txt', error: 'Error opening file /home/u/Downloads/a.txt: Permission denied' }, { failed: 'Error opening file /home/u/Downloads/a.txt: Permission denied' }],
  ])('%s: settles with what the window said', async (_, payload, outcome) => {
    const saving = downloadText('a.txt', 'log', 'text/plain')
    expect(clicked).toEqual(['a.txt'])
    tell(payload)
    if ('saved' in outcome) await expect(saving).resolves.toBe(outcome.saved)
    else await expect(saving).rejects.toThrow(outcome.failed)
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(1)
  })

  it("waits for its own name, and two exports of one name are answered in the window's order", async () => {
    const settled: string[] = []
    const first = downloadText('same.json', '{}', 'application/json').then((p) => settled.push('first ' + p), (e) => settled.push('first ' + e.message))
    const second = downloadText('same.json', '{}', 'application/json').then((p) => settled.push('second ' + p), (e) => settled.push('second ' + e.message))
    tell({ name: 'other.json', path: '/d/other.json' })
    tell(null)
    await Promise.resolve()
    expect(settled).toEqual([])
    tell({ name: 'same.json', path: '/d/same.json' })
    tell({ name: 'same.json', error: 'No space left on device' })
    await Promise.all([first, second])
    expect(settled).toEqual(['first /d/same.json', 'second No space left on device'])
  })

  it('is not taken as saved when the window says nothing', async () => {
    const saving = downloadText('quiet.txt', 'x', 'text/plain')
    const failed = expect(saving).rejects.toThrow(EXPORT_UNANSWERED)
    await vi.advanceTimersByTimeAsync(EXPORT_WAIT_MS)
    await failed
    // a late word changes nothing
    tell({ name: 'quiet.txt', path: '/d/quiet.txt' })
  })
})
