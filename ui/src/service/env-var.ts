import { invoke } from '@/shell'

export interface EnvVarDto {
  varName: string
  /** The environment group's name; left out when none is chosen, which the back end refuses. */
  group?: string
  initValue: string | null
  order: number | null
}

export interface EnvVarRow {
  id: string
  group_id: string
  order: number | null
  varName: string
  initValue: string | null
  created_at: string
  updated_at: string | null
}

export interface EnvVarVO extends EnvVarDto {
  id: string
}

export function envVarAdd(dto: EnvVarDto): Promise<string> {
  return invoke<string>('env_var_add', { dto })
}

export function envVarUpd(id: string, dto: EnvVarDto): Promise<void> {
  return invoke<void>('env_var_upd', { id, dto })
}

export function envVarDel(id: string): Promise<void> {
  return invoke<void>('env_var_del', { id })
}

export function envVarFind(groupId: string | null, name: string | null): Promise<EnvVarRow[]> {
  return invoke<EnvVarRow[]>('env_var_find', { groupId, name })
}

export function envVarFindById(id: string): Promise<EnvVarVO | null> {
  return invoke<EnvVarVO | null>('env_var_find_by_id', { id })
}

/** Each name's value in the active environment, or null. */
export function envVarMatchVar(vars: string[]): Promise<Record<string, string | null>> {
  return invoke<Record<string, string | null>>('env_var_match_var', { vars })
}
