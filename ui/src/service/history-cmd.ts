import { invoke } from '@/shell'

/** One suggestion, from any completion source. */
export interface CompletionItem {
  label: string
  value: string
  type: 'HISTORY_CMD' | 'SHORTCUT_CMD' | 'CMD' | 'DIR_PATH' | 'FILE_PATH' | 'unknown'
  desc: string | null
}

export interface AddHistoryCmdDto {
  cmd: string
  type: string
  sessionId: string
}

export function historyCmdAdd(addHistoryCmdDto: AddHistoryCmdDto): Promise<void> {
  return invoke<void>('history_cmd_add', { addHistoryCmdDto })
}

/** The session's distinct lines beginning with `cmd1`, most recently used first. */
export function historyCmdList(sessionId: string, cmd1: string | null, type: string | null = null): Promise<CompletionItem[]> {
  return invoke<CompletionItem[]>('history_cmd_list', { sessionId, type, cmd1 })
}
