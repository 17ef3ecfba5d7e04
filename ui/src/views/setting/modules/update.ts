import { appVersion, checkUpdate, downloadAndInstall, relaunch, type DownloadEvent } from '@/shell'
import { serverGetVersionList, type ReleaseNote } from '@/service/update'

export type { ReleaseNote } from '@/service/update'

export interface OfferedUpdate {
  version: string
  body: string
  date: string
  available: boolean
}

export const NO_UPDATE: OfferedUpdate = { version: '', body: '', date: '', available: false }

/** The release notes from the running version on; a failure carries the back end's text. */
export async function getUpdateNotes(): Promise<ReleaseNote[]> {
  const list: unknown = await serverGetVersionList(appVersion())
  return Array.isArray(list) ? (list as ReleaseNote[]) : []
}

/** The updater's offer; none, also when the check fails. */
export async function checkForUpdates(): Promise<OfferedUpdate> {
  try {
    const found = await checkUpdate()
    if (!found) return { ...NO_UPDATE }
    return { version: found.version, body: found.body ?? '', date: found.date ?? '', available: true }
  } catch (e) {
    console.error('检查更新失败:', e)
    return { ...NO_UPDATE }
  }
}

export interface UpdateCheckDeps {
  platform: () => Promise<string>
  check: () => Promise<OfferedUpdate>
  notes: () => Promise<ReleaseNote[]>
}

export type UpdateCheckOutcome =
  | { kind: 'offer'; isWindows: boolean; update: OfferedUpdate; notes: ReleaseNote[] }
  | { kind: 'info' | 'error'; isWindows: boolean; text: string }

/**
 * The manual check of the settings page. Where the installer cannot run (anything but Windows) the
 * newest release note stands for the offered update, so the user still learns what is new.
 */
export async function manualUpdateCheck(deps: UpdateCheckDeps): Promise<UpdateCheckOutcome> {
  let isWindows = true
  try {
    isWindows = (await deps.platform()) === 'windows'
    if (isWindows) {
      const update = await deps.check()
      if (!update.available) return { kind: 'info', isWindows, text: '当前已是最新版本' }
      let notes: ReleaseNote[] = []
      try {
        notes = await deps.notes()
      } catch (e) {
        console.error('获取更新日志失败:', e)
      }
      return { kind: 'offer', isWindows, update, notes }
    }
    let notes: ReleaseNote[]
    try {
      notes = await deps.notes()
    } catch {
      return { kind: 'error', isWindows, text: '检查更新失败' }
    }
    if (notes.length === 0) return { kind: 'info', isWindows, text: '暂无更新日志信息' }
    const first = notes[0]
    return {
      kind: 'offer',
      isWindows,
      notes,
      update: { version: first.version, body: first.notes, date: first.pubDate, available: true },
    }
  } catch {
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
