import { invoke } from '@/shell'

export function sftpCloseSftp(channelId: string): Promise<void> {
  return invoke<void>('sftp_close_sftp', { channelId })
}

export function cancelFileTransfer(fileId: string): Promise<void> {
  return invoke<void>('sftp_cancel_file_transfer', { fileId })
}
