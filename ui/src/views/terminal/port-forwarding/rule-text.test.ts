import { describe, expect, it } from 'vitest'
import { cardText, isEnabled, typeLabel } from './rule-text'

describe('rule text', () => {
  it.each([
    [1, '本地'],
    [2, '远程'],
    [3, '动态'],
    [7, '未知'],
  ])('labels type %i as %s', (type, label) => expect(typeLabel(type)).toBe(label))

  it.each([
    [{ forwardType: 1, status: 1, host: '127.0.0.1', port: 8080, targetHost: 'db', targetPort: 5432 }, '127.0.0.1:8080 → db:5432'],
    [{ forwardType: 2, status: 1, host: '0.0.0.0', port: 9000, targetHost: 'localhost', targetPort: 22 }, '0.0.0.0:9000 → localhost:22'],
    [{ forwardType: 3, status: 1, host: '127.0.0.1', port: 1080, targetHost: '', targetPort: null }, '127.0.0.1:1080 → Dynamic'],
    [{ forwardType: 1, status: 1, host: null, port: null, targetHost: null, targetPort: null }, '127.0.0.1:— → 127.0.0.1:—'],
    [{ forwardType: 7, status: 1, port: 1, targetPort: 2 }, '127.0.0.1:1 → 127.0.0.1:2'],
  ])('writes %j as %s', (rule, text) => expect(cardText(rule)).toBe(text))

  it.each([
    [1, true],
    [true, true],
    [0, false],
    [5, false],
  ])('status %s is enabled: %s', (status, enabled) => expect(isEnabled(status as number | boolean)).toBe(enabled))
})
