import { describe, expect, it } from 'vitest'
import type { UserLoginRecord } from '@/service/monitor'
import { loginTimeKey, shownLogins, statusLabel, totalText } from './logins'

const rec = (username: string, login_time: string, login_status: UserLoginRecord['login_status'] = 'LoggedOut'): UserLoginRecord => ({
  username,
  terminal: 'pts/0',
  login_time,
  logout_time: null,
  duration: null,
  from_host: null,
  login_status,
  idle_time: null,
  pid: null,
  session_type: 'history',
})

describe('login list', () => {
  it('sorts newest first with unreadable times last in arrival order', () => {
    const rows = [
      rec('a', 'Fri Jan 10 07:00 -  (01:00)'),
      rec('b', '2025-01-09 08:00'),
      rec('c', '2025-01-10 11:58', 'Active'),
      rec('d', 'gone'),
      rec('e', '2025-01-10 09:00', 'Failed'),
    ]
    expect(shownLogins(rows, 'all').map((r) => r.username)).toEqual(['c', 'e', 'b', 'a', 'd'])
    expect(shownLogins(rows, 'Failed').map((r) => r.username)).toEqual(['e'])
    expect(shownLogins(rows, 'Inactive')).toEqual([])
    expect(loginTimeKey('2025-1-10 11:58')).toBeNull()
  })

  it('labels statuses and counts', () => {
    expect(['Active', 'Inactive', 'Failed', 'LoggedOut', 'Crashed'].map(statusLabel)).toEqual(['在线', '离线', '失败', '已登出', 'Crashed'])
    expect(totalText(3, 3, 'all')).toBe(' 总计: 3 条记录 ')
    expect(totalText(1, 3, 'Active')).toBe(' 总计: 1 条记录  (共 3 条) ')
  })
})
