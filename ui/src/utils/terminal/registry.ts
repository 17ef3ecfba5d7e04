import { listen } from '@/shell'
import { start_listen } from '@/utils/transfer'

/** What the window's output router needs of a terminal. */
export interface ReceivingTerminal {
  /** Settles once the output is consumed (parsed by the emulator); nothing when it already is. */
  onReceive(payload: ShellRxPayload): void | Promise<void>
}

export interface ShellRxPayload {
  token: string
  fd: number
  data: string
}

const terms = new Map<string, ReceivingTerminal>()

/** The back end reports a channel id in its canonical lower-case form. */
const keyOf = (channelId: string) => channelId.trim().toLowerCase()

export function addTerm<T extends ReceivingTerminal>(channelId: string, term: T): void {
  terms.set(keyOf(channelId), term)
}

export function getTerm<T extends ReceivingTerminal = ReceivingTerminal>(channelId: string): T | undefined {
  return terms.get(keyOf(channelId)) as T | undefined
}

/** Deletes the entry only while it still belongs to `term` (a reconnect may have replaced it). */
export function removeTerm(channelId: string, term?: ReceivingTerminal): void {
  const key = keyOf(channelId)
  if (!term || terms.get(key) === term) terms.delete(key)
}

export function allTerms(): Map<string, ReceivingTerminal> {
  return terms
}

/**
 * Routes one "shell-rx" payload by its token; unknown tokens are dropped. The answer is the
 * terminal's: the back end sends that terminal more only once it has settled.
 */
export function routeShellRx(payload: unknown): void | Promise<void> {
  if (!payload || typeof payload !== 'object') return
  const p = payload as Partial<ShellRxPayload>
  if (typeof p.token !== 'string') return
  const term = terms.get(keyOf(p.token))
  if (!term) return
  // Transfers belong to terminal windows; editor windows never reach this point.
  start_listen()
  return term.onReceive({ token: p.token, fd: Number(p.fd ?? 0), data: typeof p.data === 'string' ? p.data : '' })
}

let unlisten: (() => void) | null = null

/** One listener per window. */
export function installShellRxListener(): void {
  if (unlisten) return
  try {
    unlisten = listen('shell-rx', (e) => routeShellRx(e.payload), { consumes: true })
  } catch (e) {
    window.$message?.error('会话监听异常:' + String(e))
  }
}
