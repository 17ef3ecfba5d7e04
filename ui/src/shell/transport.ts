/** One message to the desktop shell: the command name and its arguments as JSON text. */
export interface ShellMessage {
  cmd: string
  args: string
}

/** Carries messages to the shell; `post` gives whatever the shell answered. */
export interface ShellTransport {
  post(message: ShellMessage): Promise<unknown>
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> }
  }
}

let override: ShellTransport | null = null

/** Tests (and nothing else) put a fake shell in place; null restores the webview's own. */
export function setTransport(transport: ShellTransport | null): void {
  override = transport
}

export function currentTransport(): ShellTransport | null {
  if (override) return override
  const handler = typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.norvik
  if (!handler) return null
  return { post: (message) => handler.postMessage(message) }
}
