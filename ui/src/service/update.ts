import { reactive } from 'vue'
import { appVersion, checkUpdate, invoke, osInfo } from '@/shell'
import { localStg } from '@/utils/storage'

/** One entry of the back end's version list. */
export interface ReleaseNote {
  version: string
  notes: string
  pubDate: string
}

/** The release notes from `clientVersion` on; a failure carries the back end's text. */
export function serverGetVersionList(clientVersion: string): Promise<ReleaseNote[]> {
  return invoke<ReleaseNote[]>('server_get_version_list', { clientVersion })
}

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

/**
 * What one update check found. `isWindows` is null when the platform itself could not be read;
 * `failed` names the release notes where their list is what failed, as the start-up check logs
 * that apart.
 */
export type UpdateFinding =
  | { kind: 'offer'; isWindows: boolean; update: OfferedUpdate; notes: ReleaseNote[] }
  | { kind: 'latest' | 'no-notes'; isWindows: boolean }
  | { kind: 'failed'; isWindows: boolean | null; notesFailed: boolean; error: unknown }

/**
 * The update check of both the start-up and the settings page. Only Windows can install an update,
 * so only there the updater is asked; elsewhere the newest release note stands for the offered
 * update, so the user still learns what is new.
 */
export async function findUpdate(deps: UpdateCheckDeps): Promise<UpdateFinding> {
  let isWindows: boolean | null = null
  try {
    isWindows = (await deps.platform()) === 'windows'
    if (isWindows) {
      const update = await deps.check()
      if (!update.available) return { kind: 'latest', isWindows }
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
    } catch (error) {
      return { kind: 'failed', isWindows, notesFailed: true, error }
    }
    if (notes.length === 0) return { kind: 'no-notes', isWindows }
    const first = notes[0]
    return { kind: 'offer', isWindows, notes, update: { version: first.version, body: first.notes, date: first.pubDate, available: true } }
  } catch (error) {
    return { kind: 'failed', isWindows, notesFailed: false, error }
  }
}

/** The start-up notice's state; the root renders the notice from it. */
export const startupUpdate = reactive({
  update: { ...NO_UPDATE },
  notes: [] as ReleaseNote[],
  isWindows: false,
  visible: false,
})

export interface StartupUpdateDeps extends UpdateCheckDeps {
  postponed: () => string | null
}

function offer(update: OfferedUpdate, notes: ReleaseNote[], deps: StartupUpdateDeps) {
  startupUpdate.update = update
  startupUpdate.notes = notes
  // A version the user put off stays quiet; a later one is announced again.
  startupUpdate.visible = deps.postponed() !== update.version
}

/** The start-up check. Nothing here stops start-up: every failure is logged and the root goes on. */
export async function runStartupUpdateCheck(deps: StartupUpdateDeps): Promise<void> {
  try {
    const found = await findUpdate(deps)
    if (found.isWindows !== null) startupUpdate.isWindows = found.isWindows
    if (found.kind === 'offer') {
      offer(found.update, found.notes, deps)
      if (found.isWindows) console.log('发现新版本:', found.update.version)
    } else if (found.kind === 'latest') {
      console.log('当前已是最新版本')
    } else if (found.kind === 'failed') {
      console.error(found.notesFailed ? '获取更新日志失败:' : '检查更新失败:', found.error)
    }
  } catch (e) {
    console.error('检查更新失败:', e)
  }
}

/** The notice's "稍后提醒": this version is not announced again. */
export function postponeStartupUpdate() {
  const version = startupUpdate.update.version
  if (version) localStg.set('updateLaterVersion', version, null)
  startupUpdate.visible = false
  startupUpdate.update = { ...NO_UPDATE }
}

/** The update check the main window awaits at start-up before it synchronises and shows itself. */
export function checkUpdateOnStartup(): Promise<void> {
  return runStartupUpdateCheck({
    platform: async () => osInfo().platform,
    check: checkForUpdates,
    notes: getUpdateNotes,
    postponed: () => localStg.get<string>('updateLaterVersion') ?? null,
  })
}
