import { invoke, listen } from '@/shell'
import { cloudCall } from '@/service/cloud'
import { useAppStore } from '@/store/modules/app'
import { useAuthStore } from '@/store/modules/auth'
import { errorMessage } from '@/utils/shown'

/** The synchronisation targets, with the back end's codes. */
export enum SyncType {
  cloud_Sync = 0,
  Local_Sync = 1,
  webdav_Sync = 2,
}

export interface SyncSettings {
  syncType: number | null
  autoSyncEnabled: boolean | null
  [key: string]: unknown
}

/** The synchronisation targets' settings; the WebDAV password travels in clear to and from the page. */
export interface BaseSetup {
  webdavUsername?: string | null
  webdavPassword?: string | null
  webdavEndpoint?: string | null
  webdavPath?: string | null
  localSyncPath?: string | null
  [key: string]: unknown
}

/** How often the main window synchronises, whether or not a run is still going. */
export const SYNC_INTERVAL_MS = 1_800_000

export function getSyncSettings(): Promise<SyncSettings | null> {
  return invoke<SyncSettings | null>('get_sync_settings')
}

export function updSyncSettings(syncSettings: SyncSettings): Promise<void> {
  return invoke<void>('upd_sync_settings', { syncSettings })
}

export function getBaseSetup(): Promise<BaseSetup | null> {
  return invoke<BaseSetup | null>('get_base_setup')
}

export function updBaseSetup(dto: BaseSetup): Promise<void> {
  return invoke<void>('upd_base_setup', { dto })
}

// The page's one-off operations show the back end's failure text themselves (cloudCall) and fail.

export function exportData(dir: string): Promise<void> {
  return cloudCall<void>('server_exportData', { dir })
}

export function importData(path: string): Promise<void> {
  return cloudCall<void>('server_importData', { path })
}

export function pushData(): Promise<string> {
  return cloudCall<string>('server_pushData', { token: useAuthStore().token })
}

export function updateData(): Promise<string | null> {
  return cloudCall<string | null>('server_updateData', { token: useAuthStore().token })
}

export function webdavExportData(): Promise<void> {
  return cloudCall<void>('server_webdav_exportData')
}

export function webdavImportData(): Promise<void> {
  return cloudCall<void>('server_webdav_importData')
}

/** One synchronisation by the stored settings, with the signed-in user's token. Shows nothing. */
export function autoSyncOnStartup(forceExport: boolean): Promise<void> {
  return invoke<void>('server_autoSyncOnStartup', { token: useAuthStore().token, forceExport })
}

interface SyncDataEvent {
  type: string
  msg: string
}

/**
 * The main window's periodic synchronisation, started once by the application root after the update
 * check: one run at once, then one every 30 minutes, none of them awaited. The title bar follows the
 * runs through the store's status; a message that says the run ended ("结束") returns it to idle.
 */
export function startSynchronisation(): void {
  const app = useAppStore()
  listen<SyncDataEvent>('sync-data', ({ payload }) => {
    app.setDataSyncInfo(payload.type, payload.msg)
    if (typeof payload.msg === 'string' && payload.msg.includes('结束')) app.setDataSyncInfo(null, null)
  })
  const run = () => {
    autoSyncOnStartup(false).catch((e: unknown) => app.setDataSyncInfo('err', `Error: ${errorMessage(e)}`))
  }
  run()
  setInterval(run, SYNC_INTERVAL_MS)
}
