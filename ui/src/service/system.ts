import { invoke } from '@/shell'

export function openDir(path: string): Promise<void> {
  return invoke<void>('utils_open_dir', { path })
}

export function cancelFileTransfer(fileId: string): Promise<void> {
  return invoke<void>('sftp_cancel_file_transfer', { fileId })
}

export function terminalBroadcast(enable: boolean): Promise<void> {
  return invoke<void>('terminal_broadcast', { enable })
}
