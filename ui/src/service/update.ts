import { reactive } from 'vue'
import { invoke, osInfo } from '@/shell'
import { localStg } from '@/utils/storage'
// Functions only: that module imports this one, so nothing of it may be used while modules load.
import { checkForUpdates, getUpdateNotes, type OfferedUpdate } from '@/views/setting/modules/update'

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

/** The start-up notice's state; the root renders the notice from it. */
const noUpdate = (): OfferedUpdate => ({ version: '', body: '', date: '', available: false })

export const startupUpdate = reactive({
  update: noUpdate(),
  notes: [] as ReleaseNote[],
  isWindows: false,
  visible: false,
})

export interface StartupUpdateDeps {
  platform: () => Promise<string>
  check: () => Promise<OfferedUpdate>
  notes: () => Promise<ReleaseNote[]>
  postponed: () => string | null
}

function offer(update: OfferedUpdate, notes: ReleaseNote[], deps: StartupUpdateDeps) {
  startupUpdate.update = update
  startupUpdate.notes = notes
  // A version the user put off stays quiet; a later one is announced again.
  startupUpdate.visible = deps.postponed() !== update.version
}

/**
 * The start-up check. Only Windows can install an update; elsewhere the newest release note is
 * announced with a link to the website, and the updater is never asked. Nothing here stops
 * start-up: every failure is logged and the root goes on.
 */
export async function runStartupUpdateCheck(deps: StartupUpdateDeps): Promise<void> {
  try {
    const isWindows = (await deps.platform()) === 'windows'
    startupUpdate.isWindows = isWindows
    if (isWindows) {
      const update = await deps.check()
      if (!update.available) {
        console.log('当前已是最新版本')
        return
      }
      let notes: ReleaseNote[] = []
      try {
        notes = await deps.notes()
      } catch (e) {
        console.error('获取更新日志失败:', e)
      }
      offer(update, notes, deps)
      console.log('发现新版本:', update.version)
      return
    }
    let notes: ReleaseNote[]
    try {
      notes = await deps.notes()
    } catch (e) {
      console.error('获取更新日志失败:', e)
      return
    }
    if (notes.length === 0) return
    const first = notes[0]
    offer({ version: first.version, body: first.notes, date: first.pubDate, available: true }, notes, deps)
  } catch (e) {
    console.error('检查更新失败:', e)
  }
}

/** The notice's "稍后提醒": this version is not announced again. */
export function postponeStartupUpdate() {
  const version = startupUpdate.update.version
  if (version) localStg.set('updateLaterVersion', version, null)
  startupUpdate.visible = false
  startupUpdate.update = noUpdate()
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
