export { invoke } from './invoke'
export { setTransport } from './transport'
export type { ShellTransport, ShellMessage } from './transport'
export { listen, emit, installEventEntry } from './events'
export type { ShellEvent, EventHandler, UnlistenFn } from './events'
export { initShell, currentLabel, osInfo, appVersion, shellQrHost, shellSoftwareGl, setShellInfo } from './app'
export type { ShellInfo } from './app'
export { currentWindow, windowByLabel, createWindow, MAIN_WINDOW_LABEL, WindowHandle } from './window'
export type { WindowOptions } from './window'
export { DRAG_REGION_ATTR, installDragRegion } from './drag-region'
export {
  checkUpdate,
  downloadAndInstall,
  relaunch,
  readClipboardText,
  writeClipboardText,
  openDialog,
  queueDialogAnswer,
  openExternal,
} from './services'
export type { UpdateInfo, DownloadEvent, OpenDialogOptions, DialogAnswer } from './services'
