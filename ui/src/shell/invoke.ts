import { currentTransport } from './transport'

export const NO_SHELL = 'the desktop shell is not available'

/** Error values reach callers as the shell gave them; thrown Errors become their message text. */
function errorText(e: unknown): unknown {
  return e instanceof Error ? e.message : e
}

/**
 * Reads the shell's reply `{ok: true, value}` or `{ok: false, error}` (as an object or as its JSON
 * text). Anything else is a failure: in particular an unanswered message, which WebKit resolves with
 * `undefined`, must never pass for success.
 */
export function readReply<T>(cmd: string, reply: unknown): T {
  let r = reply
  if (typeof r === 'string') {
    try {
      r = JSON.parse(r)
    } catch {
      throw `invalid reply to command \`${cmd}\``
    }
  }
  if (r === undefined || r === null) throw `command \`${cmd}\` ended without an answer`
  if (typeof r !== 'object' || typeof (r as { ok?: unknown }).ok !== 'boolean') {
    throw `invalid reply to command \`${cmd}\``
  }
  const { ok, value, error } = r as { ok: boolean; value?: unknown; error?: unknown }
  if (!ok) throw error
  return (value === undefined ? null : value) as T
}

/**
 * Calls a command of the back end or of the shell by name with one JSON object of arguments. Resolves
 * with the command's value, rejects with its error (the back end's error text).
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const transport = currentTransport()
  if (!transport) throw NO_SHELL
  let text: string
  try {
    text = JSON.stringify(args)
  } catch (e) {
    throw `invalid IPC message: ${errorText(e)}`
  }
  let reply: unknown
  try {
    reply = await transport.post({ cmd, args: text })
  } catch (e) {
    throw errorText(e)
  }
  return readReply<T>(cmd, reply)
}
