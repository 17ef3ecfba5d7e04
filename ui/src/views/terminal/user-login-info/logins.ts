import type { UserLoginRecord } from '@/service/monitor'

/** The status filter's choices: "all", or one status. */
export const STATUS_OPTIONS = [
  { label: '全部', value: 'all' },
  { label: '在线', value: 'Active' },
  { label: '离线', value: 'Inactive' },
  { label: '失败', value: 'Failed' },
  { label: '已登出', value: 'LoggedOut' },
] as const

const STATUS_LABELS: Record<string, string> = { Active: '在线', Inactive: '离线', Failed: '失败', LoggedOut: '已登出' }

/** The status as the table shows it; a status without a label as it is. */
export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status
}

/**
 * "YYYY-MM-DD HH:MM" as a number that sorts like the time; null for any other text. Our own
 * reader: the webview's date parser gives NaN for this form.
 */
export function loginTimeKey(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})$/.exec(text)
  if (!m) return null
  return Number(m[1]) * 1e8 + Number(m[2]) * 1e6 + Number(m[3]) * 1e4 + Number(m[4]) * 100 + Number(m[5])
}

/** The rows the filter keeps, newest first; unreadable times last, in the order they came. */
export function shownLogins(rows: readonly UserLoginRecord[], status: string): UserLoginRecord[] {
  const kept = status === 'all' ? [...rows] : rows.filter((r) => r.login_status === status)
  const keyed = kept.map((row, index) => ({ row, index, key: loginTimeKey(row.login_time) }))
  keyed.sort((a, b) => {
    if (a.key === null || b.key === null) {
      if (a.key === b.key) return a.index - b.index
      return a.key === null ? 1 : -1
    }
    return b.key - a.key || a.index - b.index
  })
  return keyed.map((k) => k.row)
}

/** The tag over the table: the shown count, and the whole count under a filter. */
export function totalText(shown: number, all: number, status: string): string {
  return ` 总计: ${shown} 条记录 ` + (status === 'all' ? '' : ` (共 ${all} 条) `)
}
