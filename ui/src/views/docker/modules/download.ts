import { listen, type UnlistenFn } from '@/shell'

/** How the window tells what became of an export: the name asked for, and where it went or why not. */
export const EXPORT_DONE_EVENT = 'export-done'
interface ExportDone {
  name?: unknown
  path?: unknown
  error?: unknown
}

/** Past this the window has said nothing about the export, and it is taken as not saved. */
export const EXPORT_WAIT_MS = 30000
export const EXPORT_UNANSWERED = '保存超时'

interface Waiting {
  saved(path: string): void
  failed(reason: string): void
}

// Exports waiting for their outcome, by the name they asked for, oldest first: two exports of one
// name are answered in the order the window took them.
const waiting = new Map<string, Waiting[]>()
let unlisten: UnlistenFn | null = null

function told({ payload }: { payload: ExportDone | null }) {
  if (!payload || typeof payload.name !== 'string') return
  const queue = waiting.get(payload.name)
  const first = queue?.shift()
  if (!first) return
  if (typeof payload.error === 'string' && payload.error) first.failed(payload.error)
  else first.saved(typeof payload.path === 'string' ? payload.path : '')
}

function forget(name: string, entry: Waiting) {
  const queue = waiting.get(name)
  if (!queue) return
  const at = queue.indexOf(entry)
  if (at !== -1) queue.splice(at, 1)
  if (queue.length === 0) waiting.delete(name)
  if (waiting.size === 0) {
    unlisten?.()
    unlisten = null
  }
}

/**
 * Saves a generated text as a file through the page's own download: the window puts it into the
 * user's download folder, under a name of its own when one is taken. Resolves with the path once
 * the file is written; rejects with the window's reason when it was not.
 */
export function downloadText(name: string, text: string, type: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(new Blob([text], { type }))
    const end = () => {
      clearTimeout(timer)
      forget(name, entry)
      URL.revokeObjectURL(url)
    }
    const entry: Waiting = {
      saved: (path) => {
        end()
        resolve(path)
      },
      failed: (reason) => {
        end()
        reject(new Error(reason))
      },
    }
    const timer = setTimeout(() => entry.failed(EXPORT_UNANSWERED), EXPORT_WAIT_MS)
    unlisten ??= listen<ExportDone | null>(EXPORT_DONE_EVENT, told)
    const queue = waiting.get(name) ?? []
    queue.push(entry)
    waiting.set(name, queue)
    const a = document.createElement('a')
    a.href = url
    a.download = name
    a.click()
  })
}
