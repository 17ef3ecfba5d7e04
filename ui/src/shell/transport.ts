/** One message to the desktop shell: the command name and its arguments as JSON text. */
export interface ShellMessage {
  cmd: string
  args: string
}

/** Carries messages to the shell; `post` gives whatever the shell answered. */
export interface ShellTransport {
  post(message: ShellMessage): Promise<unknown>
}

/**
 * The shell's message handler is out of the page's reach: a bridge script of the shell takes each
 * call from a DOM event and answers with another (README, section 1). The page only ever sees
 * text, which passes between the two script worlds unchanged.
 */
export const CALL_EVENT = 'norvik:call'
export const REPLY_EVENT = 'norvik:reply'
export const PROBE_EVENT = 'norvik:probe'

interface Waiting {
  resolve(reply: unknown): void
  reject(error: unknown): void
}

let override: ShellTransport | null = null
let bridge: ShellTransport | null = null

/** Tests (and nothing else) put a fake shell in place; null restores the webview's own. */
export function setTransport(transport: ShellTransport | null): void {
  override = transport
}

const ID_PREFIX = '{"id":'

/**
 * The id a reply text opens with, as the bridge writes it (`{"id":7,...`); null when it opens any
 * other way, and such a text is then read in full. Every listener of the document hears every
 * reply, those to calls made past this transport too: they pass without a parse and the objects
 * it would make.
 */
export function leadingId(text: string): number | null {
  if (!text.startsWith(ID_PREFIX)) return null
  let id = 0
  let at = ID_PREFIX.length
  // Past 15 digits a number may no longer be exact.
  for (const end = Math.min(text.length, at + 15); at < end; at++) {
    const digit = text.charCodeAt(at) - 48
    if (digit < 0 || digit > 9) break
    id = id * 10 + digit
  }
  if (at === ID_PREFIX.length || at >= text.length) return null
  const next = text.charCodeAt(at)
  return next === 44 /* , */ || next === 125 /* } */ ? id : null
}

function makeBridgeTransport(): ShellTransport {
  const waiting = new Map<number, Waiting>()
  let nextId = 0
  document.addEventListener(REPLY_EVENT, (event) => {
    if (waiting.size === 0) return
    const detail = (event as CustomEvent<unknown>).detail
    if (typeof detail !== 'string') return
    const id = leadingId(detail)
    if (id !== null && !waiting.has(id)) return
    let answer: { id?: unknown; reply?: unknown; rejected?: unknown }
    try {
      answer = JSON.parse(detail)
    } catch {
      return
    }
    const call = typeof answer.id === 'number' ? waiting.get(answer.id) : undefined
    if (!call) return
    waiting.delete(answer.id as number)
    if (answer.rejected !== undefined) call.reject(new Error(String(answer.rejected)))
    else call.resolve(answer.reply)
  })
  return {
    post: (message) =>
      new Promise((resolve, reject) => {
        const id = ++nextId
        waiting.set(id, { resolve, reject })
        const call = new CustomEvent(CALL_EVENT, { detail: JSON.stringify({ id, message }), cancelable: true })
        // The bridge cancels every call it takes.
        if (document.dispatchEvent(call)) {
          waiting.delete(id)
          reject(new Error('the desktop shell did not take the call'))
        }
      }),
  }
}

export function currentTransport(): ShellTransport | null {
  if (override) return override
  if (bridge) return bridge
  if (typeof document === 'undefined') return null
  // Present from the document's start in every page of ours that the shell shows.
  const present = !document.dispatchEvent(new Event(PROBE_EVENT, { cancelable: true }))
  if (!present) return null
  bridge = makeBridgeTransport()
  return bridge
}
