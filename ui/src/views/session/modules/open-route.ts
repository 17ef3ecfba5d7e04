import type { RouteLocationRaw } from 'vue-router'
import { SessionType, type SessionListItem } from '@/service/session'

export const OPEN_HASH = '#DEMO_HASH'
export const BATCH_PUSH_PAUSE_MS = 1500

/** The route that opens a row in its own tab, or null for kinds that open no tab (RDP). */
export function buildOpenRoute(row: SessionListItem, channelId: string): RouteLocationRaw | null {
  const common = { sessionId: row.sessionId, channelId, title: row.sessionName, icon: row.icon ?? '' }
  switch (row.sessionType) {
    case SessionType.LocalShell:
      return {
        name: 'norvik_terminal',
        query: { ...common, isLocal: 'true', sessionType: String(row.sessionType) },
        hash: OPEN_HASH,
      }
    case SessionType.Ssh:
    case SessionType.Telnet:
      return {
        name: 'norvik_terminal',
        query: { ...common, isLocal: 'false', sessionType: String(row.sessionType), address: row.address ?? '' },
        hash: OPEN_HASH,
      }
    case SessionType.Docker:
      return {
        name: 'norvik_docker',
        query: { ...common, sessionType: String(row.sessionType), address: row.address ?? '' },
        hash: OPEN_HASH,
      }
    default:
      return null
  }
}

/** Routes of the checked rows in check order; rows that open no tab are skipped. */
export function buildBatchRoutes(
  checked: string[],
  rows: SessionListItem[],
  newChannelId: () => string,
): RouteLocationRaw[] {
  const routes: RouteLocationRaw[] = []
  for (const id of checked) {
    const row = rows.find((r) => r.sessionId === id)
    if (!row) continue
    const route = buildOpenRoute(row, newChannelId())
    if (route) routes.push(route)
  }
  return routes
}

/** Pushes the routes starting with the last built, pausing between pushes so each tab settles. */
export async function pushInReverse(
  routes: RouteLocationRaw[],
  push: (r: RouteLocationRaw) => unknown,
  pause: (ms: number) => Promise<void> = (ms) => new Promise((res) => setTimeout(res, ms)),
): Promise<void> {
  for (let i = routes.length - 1; i >= 0; i--) {
    await push(routes[i])
    await pause(BATCH_PUSH_PAUSE_MS)
  }
}
