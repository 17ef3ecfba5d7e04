import { invoke } from '@/shell'
import { useAuthStore } from '@/store/modules/auth'

export interface SyncSettings {
  syncType: number
  autoSyncEnabled: boolean
  [key: string]: unknown
}

export function getSyncSettings(): Promise<SyncSettings | null> {
  return invoke<SyncSettings | null>('get_sync_settings')
}

/** One synchronisation by the stored settings, with the signed-in user's token. Shows nothing. */
export function autoSyncOnStartup(forceExport: boolean): Promise<void> {
  return invoke<void>('server_autoSyncOnStartup', { token: useAuthStore().token, forceExport })
}

/**
 * The main window's periodic synchronisation, started once by the application root after the update
 * check. Filled in with the synchronisation feature; until then it starts nothing.
 */
export function startSynchronisation(): void {}
