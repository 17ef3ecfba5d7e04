import { downloadAndInstall, relaunch, type DownloadEvent } from '@/shell'
import { findUpdate, type OfferedUpdate, type ReleaseNote, type UpdateCheckDeps } from '@/service/update'

export type UpdateCheckOutcome =
  | { kind: 'offer'; isWindows: boolean; update: OfferedUpdate; notes: ReleaseNote[] }
  | { kind: 'info' | 'error'; isWindows: boolean; text: string }

/** The manual check of the settings page: what the check found, as the page shows it. */
export async function manualUpdateCheck(deps: UpdateCheckDeps): Promise<UpdateCheckOutcome> {
  const found = await findUpdate(deps)
  // Where even the platform is unknown the page keeps offering the installer's road.
  const isWindows = found.isWindows ?? true
  switch (found.kind) {
    case 'offer':
      return { kind: 'offer', isWindows, update: found.update, notes: found.notes }
    case 'latest':
      return { kind: 'info', isWindows, text: '当前已是最新版本' }
    case 'no-notes':
      return { kind: 'info', isWindows, text: '暂无更新日志信息' }
    case 'failed':
      return { kind: 'error', isWindows, text: '检查更新失败' }
  }
}

/** A note's lines, trimmed, without empty ones. */
export function noteLines(notes: string | null | undefined): string[] {
  return (notes ?? '')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '')
}

/** "YYYY-MM-DD HH:MM:SS" in local time, or the text unchanged when it is no date. */
export function formatPubDate(text: string): string {
  const d = new Date(text)
  if (!text || Number.isNaN(d.getTime())) return text
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`
}

/** The shell's download events turned into progress: received and total bytes, total known only. */
export function downloadProgress(onProgress: (received: number, total: number) => void): (e: DownloadEvent) => void {
  let total = 0
  let received = 0
  return (e) => {
    if (e.event === 'Started') {
      total = e.data.contentLength ?? 0
      console.info('开始下载更新，总大小: ' + total + ' 字节')
    } else if (e.event === 'Progress') {
      received += e.data.chunkLength
      if (total > 0) onProgress(received, total)
    } else if (e.event === 'Finished') {
      console.info('更新下载完成')
    }
  }
}

/** Downloads and installs the offered update, then restarts the application. */
export async function downloadAndInstallUpdate(onProgress: (received: number, total: number) => void): Promise<void> {
  try {
    await downloadAndInstall(downloadProgress(onProgress))
    await relaunch()
  } catch (e) {
    console.error('下载安装更新失败:', e)
    throw e
  }
}
