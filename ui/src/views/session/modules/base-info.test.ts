import { describe, expect, it } from 'vitest'
import { SessionType } from '@/service/session'
import { groupForSave, iconAfterTypeChange, loadedBaseInfo } from './base-info'

describe('iconAfterTypeChange', () => {
  it.each([
    ['loading sets the same type: stored icon kept', SessionType.Ssh, SessionType.Ssh, 'mdi:server', 'mdi:server'],
    ['same code as text still counts as no change', '5' as unknown as SessionType, SessionType.Docker, 'mdi:cloud', 'mdi:cloud'],
    ['a real change replaces a chosen icon', SessionType.Ssh, SessionType.Docker, 'mdi:server', 'mdi:docker'],
    ['to Telnet', SessionType.Ssh, SessionType.Telnet, undefined, 'mdi:console-network'],
    ['to RDP', SessionType.Ssh, SessionType.Rdp, 'mdi:laptop', 'mdi:terminal'],
    ['to nothing keeps the icon', SessionType.Ssh, undefined, 'mdi:laptop', 'mdi:laptop'],
  ])('%s', (_, previous, next, icon, expected) => {
    expect(iconAfterTypeChange(previous, next, icon)).toBe(expected)
  })
})

describe('loadedBaseInfo', () => {
  it.each([
    ['plain load', 'web', false, 'web'],
    ['copy', 'web', true, 'web-副本'],
    ['copy of a copy', 'web-副本', true, 'web-副本-副本'],
  ])('%s', (_, name, isCopy, expected) => {
    expect(loadedBaseInfo({ sessionName: name, order: 3 }, isCopy)).toEqual({ sessionName: expected, order: 3 })
  })

  it('reported twice while copying, the suffix appears once', () => {
    const stored = { sessionName: 'db' }
    const first = loadedBaseInfo(stored, true)
    const second = loadedBaseInfo(stored, true)
    expect([first.sessionName, second.sessionName]).toEqual(['db-副本', 'db-副本'])
  })
})

describe('groupForSave', () => {
  it.each([
    [undefined, '未分组'],
    ['', '未分组'],
    ['  ', '未分组'],
    ['生产', '生产'],
  ])('%j → %s', (group, expected) => {
    expect(groupForSave(group)).toBe(expected)
  })
})
