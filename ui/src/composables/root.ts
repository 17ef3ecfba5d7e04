import { MAIN_WINDOW_LABEL } from '@/shell'

export interface RootMountDeps {
  label: string
  checkUpdate(): Promise<void>
  startSync(): void
  show(): Promise<void>
}

/**
 * After the root mounted: only the main window checks for updates and then starts synchronising;
 * every window shows itself once that is done. Failures are logged and never stop the start-up.
 */
export async function runRootMounted(deps: RootMountDeps): Promise<void> {
  if (deps.label === MAIN_WINDOW_LABEL) {
    try {
      await deps.checkUpdate()
    } catch (e) {
      console.error('update check failed:', e)
    }
    try {
      deps.startSync()
    } catch (e) {
      console.error('starting the synchronisation failed:', e)
    }
  }
  try {
    await deps.show()
  } catch (e) {
    console.error('showing the window failed:', e)
  }
}

export interface RootHotkeyDeps {
  openShortcutPlane(): void
  broadcastActive: { value: boolean }
  setBroadcast(enable: boolean): Promise<unknown>
}

/** The root's share of the hotkey actions. */
export function handleRootHotkey(action: string, deps: RootHotkeyDeps): void {
  if (action === 'shortcut-plane') {
    deps.openShortcutPlane()
  } else if (action === 'broadcast-all-tabs') {
    deps.broadcastActive.value = !deps.broadcastActive.value
    // a refused broadcast is not reported; the corner marks follow this window's flag
    deps.setBroadcast(deps.broadcastActive.value).catch(() => {})
  }
}
