import { invoke } from '@/shell'

export function cancelFileTransfer(fileId: string): Promise<void> {
  return invoke<void>('sftp_cancel_file_transfer', { fileId })
}
