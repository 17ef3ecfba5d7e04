import { invoke } from '@/shell'

// Failures show nothing: the recorder stays as it was and the user closes it.
export const getHotkeys = () => invoke<unknown>('get_hotkeys', {})
export const checkHotkey = (hotkey: string) => invoke<boolean>('check_hotkey', { hotkey })
export const updHotkey = (id: string, hotkeys: string[]) => invoke<void>('upd_hotkey', { id, hotkeys })
