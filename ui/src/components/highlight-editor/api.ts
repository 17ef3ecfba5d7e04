import { invoke } from '@/shell'
import type { HighlightRule } from './rules'

/** These wrappers also show a failure; the table keeps the edited list. */
async function shown<T>(call: Promise<T>): Promise<T> {
  try {
    return await call
  } catch (e) {
    window.$message?.error(e instanceof Error ? e.message : String(e))
    throw e
  }
}

export const getHighlight = () => shown(invoke<unknown>('get_highlight', {}))
export const updHighlight = (highlight: HighlightRule[]) => shown(invoke<void>('upd_highlight', { highlight }))
export const resetHighlight = () => shown(invoke<void>('reset_highlight', {}))
