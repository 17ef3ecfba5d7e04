import { invoke } from '@/shell'
import type { CommandPromptSettings } from './setting'
import type { CompletionItem } from './history-cmd'

export interface ShortcutCmdArg {
  name: string
  desc?: string | null
  defaultValue?: string | null
}

/** A stored shortcut command as the list gives it. */
export interface ShortcutCmdRow {
  id: string
  name: string
  desc: string | null
  cmd: string
  order: number | null
  args: ShortcutCmdArg[] | null
  source_url: string | null
  created_at: string
  updated_at: string | null
}

export interface ShortcutCmdLink {
  id: string
  group_id: string
  shortcut_cmd_id: string
  created_at: string
  updated_at: string | null
}

/** The edit form's record. */
export interface ShortcutCmdDto {
  id?: string
  name: string
  desc: string | null
  cmd: string
  args: ShortcutCmdArg[] | null
  order: number | null
  matchArgs?: Record<string, string> | null
  groups: string[] | null
  source_url: string | null
}

function form(dto: ShortcutCmdDto) {
  return { name: dto.name, desc: dto.desc, cmd: dto.cmd, args: dto.args, groups: dto.groups, source_url: dto.source_url, order: dto.order }
}

export function shortcutCmdAdd(dto: ShortcutCmdDto): Promise<string> {
  return invoke<string>('shortcut_cmd_add', { dto: form(dto) })
}

export function shortcutCmdUpd(shortcutCmdId: string, dto: ShortcutCmdDto): Promise<string> {
  return invoke<string>('shortcut_cmd_upd', { dto: form(dto), shortcutCmdId })
}

/** `groupId` "-1" lists every group. */
export function shortcutCmdFind(groupId: string, name: string | null): Promise<[ShortcutCmdRow, ShortcutCmdLink[]][]> {
  return invoke<[ShortcutCmdRow, ShortcutCmdLink[]][]>('shortcut_cmd_find', { groupId, name })
}

export function shortcutCmdFindById(id: string): Promise<ShortcutCmdDto> {
  return invoke<ShortcutCmdDto>('shortcut_cmd_find_by_id', { id })
}

export function shortcutCmdDel(shortcutCmdId: string): Promise<void> {
  return invoke<void>('shortcut_cmd_del', { shortcutCmdId })
}

export interface CompletionQuery {
  cmd1: string
  channelId: string | null
  curDir: string | null
  sessionId: string
  commandPrompt: Partial<CommandPromptSettings>
}

/** The merged suggestions for a typed line. */
export function shortcutCmdComplete(query: CompletionQuery): Promise<CompletionItem[]> {
  return invoke<CompletionItem[]>('shortcut_cmd_find_', { ...query })
}
