import { Subject } from 'rxjs'

import { listen } from '@/shell'
import { useAppStore, type TransferEntry } from '@/store/modules/app'

// Directories that a finished transfer wrote into; panels showing one of them list it again.
let fileSubject: Subject<string> | null = null

/** The one subject of this window. */
export function getFileSubject(): Subject<string> {
  if (!fileSubject) fileSubject = new Subject<string>()
  return fileSubject
}

/** One "sftp-ts" record as the back end sends it; every key is present, absent values are null. */
export interface TransferRecord {
  fileId: string
  fileName: string
  state: string
  progress: string
  saveDir: string | null
  speed: number | null
  originalDir: string | null
  group_id: string | null
}

const ARRIVED = ['上传完成', '文件粘贴成功']
const arrived = (state: string) => ARRIVED.some((s) => state.includes(s))

/**
 * Stores the record as the latest state of its transfer and, when everything sent into its
 * directory (failures aside) has arrived, tells the panels to list that directory again.
 */
export function applyTransferRecord(info: Record<string, TransferEntry>, record: TransferRecord): string | null {
  info[record.fileId] = { ...record, progress: Number(String(record.progress ?? '').trim() || NaN) }
  if (!arrived(record.state)) return null
  const dir = record.originalDir
  const same = Object.values(info).filter((e) => e.originalDir === dir && !e.state.includes('失败'))
  return same.every((e) => arrived(e.state)) ? dir : null
}

let listening = false

/** Listens for transfer progress once per window (the terminal router starts it). */
export function start_listen(): void {
  if (listening) return
  listening = true
  listen<TransferRecord>('sftp-ts', (e) => {
    if (!e.payload || typeof e.payload !== 'object' || typeof e.payload.fileId !== 'string') return
    const dir = applyTransferRecord(useAppStore().fileTransferInfo, e.payload)
    if (dir !== null) getFileSubject().next(dir)
  })
}
