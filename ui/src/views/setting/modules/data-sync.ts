import { SyncType, type SyncSettings } from '@/service/sync'
import { errorMessage } from '@/utils/shown'

export interface SyncTypeOption {
  label: string
  value: SyncType
  disabled: boolean
}

/** The type select's options; a temporary user (no account) has only the local folder. */
export function syncTypeOptions(temporary: boolean): SyncTypeOption[] {
  return [
    { label: '云端同步', value: SyncType.cloud_Sync, disabled: temporary },
    { label: '本地同步', value: SyncType.Local_Sync, disabled: false },
    { label: 'Webdav', value: SyncType.webdav_Sync, disabled: temporary },
  ]
}

/** The stored settings over the page's (nulls included); an unset type becomes the role's default. */
export function mergeSyncSettings(current: SyncSettings, loaded: SyncSettings | null, temporary: boolean): SyncSettings {
  const merged: SyncSettings = { ...current, ...(loaded ?? {}) }
  if (merged.syncType === null || merged.syncType === undefined) {
    merged.syncType = temporary ? SyncType.Local_Sync : SyncType.cloud_Sync
  }
  return merged
}

export type BusyOperation = 'remote_push' | 'remote_upd' | 'push' | 'upd'

export interface OperationHost {
  hasSyncKey: () => boolean
  openKeyDialog: () => void
  warning: (text: string) => void
  error: (text: string) => void
  success: (text: string) => void
}

export interface Operation {
  name: BusyOperation
  /** A dialog that picks the path the action takes; null when cancelled. */
  pick?: () => Promise<string | null>
  /** The back-end call, through the wrapper that shows its failure. */
  action: (path: string | undefined) => Promise<unknown>
  success: string
}

/**
 * The six buttons' guard: one operation at a time, a key before anything, the dialog before the page
 * is busy. The operation's own failure was already shown by its wrapper.
 */
export class SyncOperations {
  busy = false
  busyOperation: BusyOperation | null = null

  constructor(private readonly host: OperationHost) {}

  async run(operation: Operation): Promise<void> {
    if (this.busy) {
      this.host.warning('当前同步数据正在处理中，请等一哈！')
      return
    }
    if (!this.host.hasSyncKey()) {
      this.host.openKeyDialog()
      return
    }
    let path: string | undefined
    if (operation.pick) {
      let picked: string | null
      try {
        picked = await operation.pick()
      } catch (e) {
        this.host.error(`文件夹选择Err:${errorMessage(e)}`)
        return
      }
      if (!picked) return
      path = picked
    }
    this.busy = true
    this.busyOperation = operation.name
    try {
      await operation.action(path)
      this.host.success(operation.success)
    } catch {
      // shown by the call's wrapper
    } finally {
      this.busy = false
      this.busyOperation = null
    }
  }
}
