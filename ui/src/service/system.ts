import { invoke } from '@/shell'

export function openDir(path: string): Promise<void> {
  return invoke<void>('utils_open_dir', { path })
}

export function systemFontList(): Promise<string[]> {
  return invoke<string[]>('system_font_list', {})
}

/** "windows", "linux", "macos" … as the back end names its platform. */
export function systemGetPlatform(): Promise<string> {
  return invoke<string>('system_get_platform', {})
}

export function utilsReadFile(filePath: string): Promise<string> {
  return invoke<string>('utils_read_file', { filePath })
}

export function measureLatencyByAddress(address: string): Promise<number> {
  return invoke<number>('utils_measure_latency_by_address', { address })
}
