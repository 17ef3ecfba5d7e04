import { beforeEach, describe, expect, it } from 'vitest'
import CryptoJS from 'crypto-js'
import { createLocalStorage } from './local'

const PASS = 'test-passphrase-019'
let now = 1_700_000_000_000
const clock = () => now

function store(pass = PASS) {
  return createLocalStorage(() => window.localStorage, pass, clock)
}

beforeEach(() => {
  window.localStorage.clear()
  now = 1_700_000_000_000
})

describe('localStg', () => {
  it.each([
    ['never expiring, read much later', null, 10 ** 12, 'v'],
    ['0 s, read in the same millisecond', 0, 0, 'v'],
    ['0 s, read one millisecond later', 0, 1, null],
    ['10 s, read after 9 s', 10, 9000, 'v'],
    ['10 s, read exactly at expiry', 10, 10000, 'v'],
    ['10 s, read after 11 s', 10, 11000, null],
    ['the default 7 days, read after 8 days', undefined, 8 * 86400 * 1000, null],
  ])('expiry: %s', (_, expire, later, expected) => {
    const s = store()
    if (expire === undefined) s.set('token', 'v')
    else s.set('token', 'v', expire)
    now += later
    expect(s.get('token')).toBe(expected)
    // an expired value is removed on the read that finds it stale
    expect(window.localStorage.getItem('token') === null).toBe(expected === null)
  })

  it.each([
    ['false', false],
    ['0', 0],
    ['the empty text', ''],
    ['null', null],
    ['a list', [{ name: 'a' }]],
    ['text with CJK', '临时用户'],
  ])('returns %s as stored', (_, value) => {
    const s = store()
    s.set('userInfo', value)
    expect(s.get('userInfo')).toEqual(value)
    expect(window.localStorage.getItem('userInfo')).not.toBeNull()
  })

  it.each([
    ['written by hand in plain text', () => 'kbzcmjgzlIlmpm'],
    ['plain JSON', () => JSON.stringify({ value: 1, expire: null })],
    ['written with another passphrase', () => CryptoJS.AES.encrypt(JSON.stringify({ value: 1, expire: null }), 'other').toString()],
    ['damaged ciphertext', () => CryptoJS.AES.encrypt(JSON.stringify({ value: 1, expire: null }), PASS).toString().slice(0, 30)],
    ['encrypted text that is not a record', () => CryptoJS.AES.encrypt('"just text"', PASS).toString()],
    ['a record with a bad expiry', () => CryptoJS.AES.encrypt(JSON.stringify({ value: 1, expire: 'soon' }), PASS).toString()],
  ])('an item %s reads null and is removed', (_, make) => {
    window.localStorage.setItem('token', make())
    expect(store().get('token')).toBeNull()
    expect(window.localStorage.getItem('token')).toBeNull()
  })

  it('stores the OpenSSL form of crypto-js passphrase AES, salted anew each time', () => {
    const s = store()
    s.set('themeColor', '#1890ff', null)
    const first = window.localStorage.getItem('themeColor')!
    s.set('themeColor', '#1890ff', null)
    const second = window.localStorage.getItem('themeColor')!
    expect(first.startsWith('U2FsdGVkX1')).toBe(true) // Base64 of "Salted__"
    expect(first).not.toBe(second)
    expect(JSON.parse(CryptoJS.AES.decrypt(first, PASS).toString(CryptoJS.enc.Utf8))).toEqual({ value: '#1890ff', expire: null })
  })

  it.each([
    ['a colour', '#1890ff'],
    ['text with CJK', '临时用户'],
    ['a record', { id: 7, name: 'ü' }],
  ])('reads %s that the whole crypto-js library wrote', (_, value) => {
    window.localStorage.setItem('userInfo', CryptoJS.AES.encrypt(JSON.stringify({ value, expire: null }), PASS).toString())
    expect(store().get('userInfo')).toEqual(value)
  })

  it('lets storage failures reach the caller', () => {
    const failing = createLocalStorage(
      () => ({ setItem: () => { throw new DOMException('full', 'QuotaExceededError') } }) as unknown as Storage,
      PASS,
    )
    expect(() => failing.set('token', 'x')).toThrow('full')
  })
})
