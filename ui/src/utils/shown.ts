/** The text of a rejected call. */
export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e)
}

/**
 * A back-end call whose failure is also shown to the user; the failure still reaches the caller, so
 * a form keeps what the user typed.
 */
export async function shown<T>(call: Promise<T>, prefix = ''): Promise<T> {
  try {
    return await call
  } catch (e) {
    window.$message?.error(prefix + errorMessage(e))
    throw e
  }
}
