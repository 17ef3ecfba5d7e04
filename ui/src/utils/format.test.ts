import { afterEach, describe, expect, it, vi } from 'vitest'
import { formatBytes } from './format'
import { debounce } from './debounce'

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1234567, '1.18 MB'],
    [5 * 1024 ** 4, '5 TB'],
    [1024 ** 9, '1024 YB'],
    ['2048', '2 KB'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    ['abc', ''],
    [Number.NaN, ''],
    [{}, ''],
  ])('%j is %j', (value, text) => {
    expect(formatBytes(value)).toBe(text)
  })
})

describe('debounce', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it.each([
    ['the default 300 ms', undefined, 299, 300],
    ['an explicit 200 ms', 200, 199, 200],
  ])('calls once after %s of quiet, with the last arguments', (_, delay, before, at) => {
    vi.useFakeTimers()
    const fn = vi.fn()
    const d = delay === undefined ? debounce(fn) : debounce(fn, delay)
    d('a')
    vi.advanceTimersByTime(100)
    d('b')
    vi.advanceTimersByTime(before)
    expect(fn).not.toHaveBeenCalled()
    vi.advanceTimersByTime(at - before)
    expect(fn).toHaveBeenCalledExactlyOnceWith('b')
  })
})
