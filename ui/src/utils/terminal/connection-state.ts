export enum SshState {
  LODING = 0,
  ONLINE = 1,
  FAIL = 2,
}

export const FAIL_HINT = '\x1b[33m连接失败！按回车键重新连接...\x1b[0m'
export const RECONNECT_HINT = '\x1b[36m正在重新连接，请稍候...\x1b[0m'
export const RECONNECT_DEBOUNCE_MS = 500
export const RECONNECT_DELAY_MS = 500
export const CONNECT_DELAY_MS = 1000

export function redText(text: string): string {
  return '\x1b[31m' + text + '\x1b[0m'
}

/**
 * Enter reconnects only once the view has failed: its shell ended or was refused (`FAIL`), or an open
 * of a kind that leaves the state as it was was rejected. While a connect is still pending nothing
 * has failed, so Enter is typed ahead like every other key and reaches the shell when it opens.
 */
export function shouldReconnect(state: SshState, openRejected: boolean): boolean {
  return state === SshState.FAIL || openRejected
}

/** The stored password was rejected: only then is a new one offered. */
export function shouldOfferPasswordChange(errorText: string, request: { pwd?: unknown } | null | undefined): boolean {
  return errorText.includes('用户名或密码错误') && !(request && typeof request.pwd === 'string')
}

/** What the view writes for a failure: the text in red, an empty line, the yellow hint. */
export function failureLines(errorText: string): string[] {
  return ['\r\n' + redText(errorText), '\r\n', '\r\n' + FAIL_HINT]
}
