import { invoke } from '@/shell'

/** One class's rights, from "read", "write", "exec". */
export interface FilePermissions {
  other: string[]
  group: string[]
  owner: string[]
}

export interface FileInfo {
  path: string
  name: string
  size: number | null
  type: 'dir' | 'file' | 'symlink' | 'other'
  modifyDate: string | null
  permissions: FilePermissions
  permissionsStr: string
  collection: boolean
}

export interface FavoriteRecord {
  id: string
  session_id: string
  path: string
  type: string | null
  created_at: string
  updated_at: string | null
}

function showError(e: unknown, prefix = ''): never {
  window.$message?.error(prefix + String(e))
  throw e
}

/** Runs a command; a rejection shows its text (after `prefix`) and is passed on. */
function fmCall<T>(cmd: string, args: Record<string, unknown>, prefix = ''): Promise<T> {
  return invoke<T>(cmd, args).catch((e: unknown) => showError(e, prefix))
}

export function sftpOpenSftp(initDto: unknown, channelId: string): Promise<void> {
  return invoke<void>('sftp_open_sftp', { initDto, channelId })
}

export function sftpCloseSftp(channelId: string): Promise<void> {
  return invoke<void>('sftp_close_sftp', { channelId })
}

/** A directory's entries; `showOnlyDirs` for the subdirectory menus of the crumbs. */
export function getFileInfos(
  channelId: string,
  path: string | undefined,
  sessionId: string,
  showHiddenFile: boolean,
  refreshCache: boolean,
  showOnlyDirs = false,
): Promise<FileInfo[]> {
  return fmCall('sftp_get_file_infos', {
    channelId,
    path: path ?? '',
    sessionId,
    showHiddenFile,
    showOnlyDirs,
    refreshCache,
  })
}

export function createFile(channelId: string, dir: string, name: string, isDir: boolean): Promise<void> {
  return fmCall('sftp_create_file', { channelId, dir, name, isDir }, '失败')
}

export function renameFile(channelId: string, oldPath: string, newName: string): Promise<boolean> {
  return fmCall('sftp_rename_file', { channelId, oldPath, newName }, '重命名失败')
}

export function removeFile(channelId: string, path: string, isDir: boolean): Promise<void> {
  return fmCall('sftp_remove_file', { channelId, path, isDir }, '失败')
}

export function openFile(channelId: string, filePath: string): Promise<void> {
  return invoke<void>('sftp_open_file', { channelId, filePath })
}

export function findFileList(
  channelId: string,
  dir: string,
  name: string,
  sessionId: string,
  isIgnoreCase: boolean,
): Promise<FileInfo[]> {
  return fmCall('sftp_find_file_list', { channelId, dir, name, sessionId, isIgnoreCase })
}

export function getContent(channelId: string, filePath: string): Promise<string> {
  return fmCall('sftp_get_content', { channelId, filePath })
}

export function updContent(channelId: string, filePath: string, content: string): Promise<void> {
  return fmCall('sftp_upd_content', { channelId, filePath, content })
}

export function modifyFilePermissions(
  channelId: string,
  path: string,
  recursion: boolean,
  filePermissions: FilePermissions,
): Promise<void> {
  return fmCall('sftp_modify_file_permissions', { channelId, path, recursion, filePermissions })
}

export function generateChmodCommand(path: string, recursion: boolean, filePermissions: FilePermissions): Promise<string> {
  return fmCall('sftp_generate_chmod_command', { path, recursion, filePermissions })
}

export function fileCollection(sessionId: string, filePath: string, type: string | null): Promise<void> {
  return fmCall('sftp_file_collection', { sessionId, filePath, type })
}

export function getFavorites(sessionId: string): Promise<FavoriteRecord[]> {
  return fmCall('sftp_file_get_favorites', { sessionId })
}

// Transfers: their commands come with the transfer service.
export function uploadFile(channelId: string, dir: string, localFilePath: string): Promise<void> {
  return fmCall('sftp_upload_file', { channelId, dir, localFilePath })
}

export function downloadFile(channelId: string, path: string, localSaveDir: string, isDir: boolean): Promise<void> {
  return fmCall('sftp_download_file', { channelId, path, localSaveDir, isDir })
}

export function compressionFile(channelId: string, path: string): Promise<void> {
  return fmCall('sftp_compression_file', { channelId, path })
}

export function decompressionFile(channelId: string, path: string): Promise<void> {
  return fmCall('sftp_decompression_file', { channelId, path })
}

export function receiveFile(
  channelId: string,
  senderChannelId: string,
  receiveDir: string,
  files: { path: string; type: string }[],
): Promise<void> {
  return fmCall('sftp_receive_file', { channelId, senderChannelId, receiveDir, files })
}
