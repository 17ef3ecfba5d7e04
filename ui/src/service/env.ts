import { invoke } from '@/shell'

export enum GroupType {
  Session = 1,
  ShortcutCmd = 2,
  Env = 3,
}

export interface Group {
  id: string
  type: number
  name: string
}

/** The environment group that always exists. */
export const DEFAULT_ENV_GROUP: Group = { id: '1', type: GroupType.Env, name: '全局' }

export function groupAddDefaultGroups(groups: Group[]): Promise<void> {
  return invoke<void>('group_add_default_groups', { groups })
}

export function groupList(type: GroupType, groupName = ''): Promise<Group[]> {
  return invoke<Group[]>('group_list', { type, groupName })
}

export function getEnv(): Promise<string | null> {
  return invoke<string | null>('get_env')
}

export function updEnv(envId: string): Promise<void> {
  return invoke<void>('upd_env', { envId })
}
