import { ForwardType } from '@/service/port-forwarding'

/** What a card shows of a rule. */
export interface RuleLike {
  forwardType: number
  status: number | boolean
  host?: string | null
  port?: number | null
  targetHost?: string | null
  targetPort?: number | null
}

export function typeLabel(type: number): string {
  switch (type) {
    case ForwardType.LOCAL:
      return '本地'
    case ForwardType.REMOTE:
      return '远程'
    case ForwardType.DYNAMIC:
      return '动态'
    default:
      return '未知'
  }
}

export function isEnabled(status: number | boolean | null | undefined): boolean {
  return status === 1 || status === true
}

const hostText = (host?: string | null) => (host === null || host === undefined ? '127.0.0.1' : host)
const portText = (port?: number | null) => (port === null || port === undefined ? '—' : String(port))

/** "host:port → targetHost:targetPort", or "host:port → Dynamic"; the host exactly as stored. */
export function cardText(rule: RuleLike): string {
  const local = `${hostText(rule.host)}:${portText(rule.port)}`
  if (rule.forwardType === ForwardType.DYNAMIC) return `${local} → Dynamic`
  return `${local} → ${hostText(rule.targetHost)}:${portText(rule.targetPort)}`
}
