import type { TransferEntry } from '@/store/modules/app'

export interface TransferRow extends TransferEntry {
  fileId: string
  finished: boolean
}

export function isFinished(entry: Pick<TransferEntry, 'state'>): boolean {
  return String(entry?.state ?? '').includes('完成')
}

/** Rows by file id, highest first, compared as text. */
export function transferRows(info: Record<string, TransferEntry>): TransferRow[] {
  return Object.keys(info)
    .sort((a, b) => (a < b ? 1 : a > b ? -1 : 0))
    .map((fileId) => ({ ...info[fileId], fileId, finished: isFinished(info[fileId]) }))
}

export function allFinished(info: Record<string, TransferEntry>): boolean {
  return Object.values(info).every(isFinished)
}

/**
 * The cross of an unfinished row: the entry goes from the list whatever the cancellation answers.
 */
export async function cancelTransfer(
  info: Record<string, TransferEntry>,
  fileId: string,
  cancel: (fileId: string) => Promise<unknown>,
): Promise<void> {
  delete info[fileId]
  try {
    await cancel(fileId)
  } catch (e) {
    console.error('cancelling the transfer failed:', e)
  }
}
