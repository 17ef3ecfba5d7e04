import { invoke } from './invoke'
import { listen } from './events'

export interface UpdateInfo {
  version: string
  date: string | null
  body: string | null
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: Record<string, never> }

/** Event through which the shell reports a running update download. */
export const UPDATE_DOWNLOAD_EVENT = 'updater-download'

/** The offered update, or null when there is none newer. Main window only. */
export async function checkUpdate(): Promise<UpdateInfo | null> {
  const v = await invoke<UpdateInfo | null>('plugin:updater|check')
  return v ?? null
}

/** Downloads, verifies the signature and installs; progress arrives through `onEvent`. */
export async function downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
  const stop = onEvent ? listen<DownloadEvent>(UPDATE_DOWNLOAD_EVENT, (e) => onEvent(e.payload)) : () => {}
  try {
    await invoke('plugin:updater|download_and_install')
  } finally {
    stop()
  }
}

export function relaunch(): Promise<void> {
  return invoke('plugin:process|restart')
}

/** Rejects when the clipboard holds no text or cannot be used. */
export async function readClipboardText(): Promise<string> {
  return String(await invoke<string>('plugin:clipboard-manager|read_text'))
}

export function writeClipboardText(text: string): Promise<void> {
  return invoke('plugin:clipboard-manager|write_text', { text })
}

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  directory?: boolean
  multiple?: boolean
  title?: string
  filters?: DialogFilter[]
}

export type DialogAnswer = string | string[] | null

// Answers for the next file dialogs, oldest first. Only end-to-end tests fill it, through the
// automation accessor (a native chooser cannot be driven); empty, the real dialog shows.
const dialogAnswers: DialogAnswer[] = []

/** Queues the answer of the next file dialog; for the automation accessor only. */
export function queueDialogAnswer(answer: DialogAnswer): void {
  dialogAnswers.push(answer)
}

/** null when cancelled, one path, or a list of paths with `multiple`. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<DialogAnswer> {
  if (dialogAnswers.length > 0) return dialogAnswers.shift() ?? null
  const v = await invoke<string | string[] | null>('plugin:dialog|open', { options })
  return v ?? null
}

/** Opens an http(s) or mailto address or a local path with the system's default handler. */
export function openExternal(pathOrUrl: string): Promise<void> {
  return invoke('plugin:shell|open', { path: pathOrUrl })
}
