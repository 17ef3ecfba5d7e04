import MD5 from 'crypto-js/md5'
import { createWindow, windowByLabel } from '@/shell'
import { useThemeStore } from '@/store/modules/theme'

/** One editor window per remote path. */
export function editorLabel(filePath: string): string {
  return '编辑器' + MD5(filePath).toString()
}

export function editorUrl(channelId: string, filePath: string, fileName: string, darkMode: boolean, s = Math.random()): string {
  const query = [
    ['channelId', channelId],
    ['filePath', filePath],
    ['fileName', fileName],
    ['s', String(s)],
    ['darkMode', String(darkMode)],
  ]
    .map(([k, v]) => `${k}=${encodeURIComponent(v)}`)
    .join('&')
  return `/norvik/editor?${query}`
}

/** Opens the file's editor window, or brings the one already open to the front. */
export function openEditorWindow(channelId: string, filePath: string, fileName: string): void {
  const label = editorLabel(filePath)
  const handle = createWindow(label, {
    title: fileName,
    url: editorUrl(channelId, filePath, fileName, useThemeStore().darkMode),
    width: 700,
    height: 800,
    resizable: true,
    center: true,
    focus: true,
    decorations: false,
    transparent: true,
    shadow: false,
    theme: 'light',
  })
  handle.onError((error) => console.error(error))
  void handle.created.then(async () => (await windowByLabel(label))?.setFocus())
}
