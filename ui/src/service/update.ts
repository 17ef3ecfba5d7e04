import { invoke } from '@/shell'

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

/**
 * The update check the main window awaits at start-up before it synchronises and shows itself.
 * Filled in with the update notification; until then there is nothing to check.
 */
export async function checkUpdateOnStartup(): Promise<void> {}
