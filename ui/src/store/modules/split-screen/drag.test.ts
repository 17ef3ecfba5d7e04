import { describe, expect, it } from 'vitest'
import { DividerDrag, readPendingDrop } from './drag'

describe('readPendingDrop', () => {
  it('reads the dragged tab\'s keys from its full path', () => {
    expect(readPendingDrop({ fullPath: '/norvik/terminal?sessionId=s1&channelId=c1&sessionType=5&dockerContainerId=d&connectionKey=k#DEMO_HASH', dragType: 'tab-transfer' })).toEqual({
      fullPath: '/norvik/terminal?sessionId=s1&channelId=c1&sessionType=5&dockerContainerId=d&connectionKey=k#DEMO_HASH',
      dragType: 'tab-transfer',
      channelId: 'c1',
      sessionId: 's1',
      sessionType: '5',
      dockerContainerId: 'd',
      connectionKey: 'k',
    })
  })
  it('nothing dragged gives nothing', () => expect(readPendingDrop(null)).toBeNull())
})

describe('DividerDrag', () => {
  it('stops at the range and reports only the displacement made', () => {
    const d = new DividerDrag()
    d.begin(50)
    expect(d.move(20, 20, 80)).toBe(70)
    expect(d.move(20, 20, 80)).toBe(80)
    expect(d.move(5, 20, 80)).toBe(80)
    expect(d.runningTotal()).toBe(40)
    expect(d.end()).toBe(30)
    d.begin(50)
    d.move(-45, 20, 80)
    expect(d.end()).toBe(-30)
  })
})
