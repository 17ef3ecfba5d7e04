/** The text of a failed call's error. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e)
}

/**
 * A failure message: `prefix` and the error's text. The back end's texts often begin with the same
 * words already ("停止容器失败: 409 Conflict"); the prefix is then not said a second time.
 */
export function failureText(prefix: string, e: unknown): string {
  const error = errorText(e)
  return error.startsWith(prefix) ? error : prefix + error
}
