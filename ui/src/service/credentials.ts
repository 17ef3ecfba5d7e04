import { invoke } from '@/shell'

/** A stored login, as the list and the dialog read it; secrets travel as ciphertext only. */
export interface LoginCredentialsRecord {
  id: string
  name: string
  [key: string]: unknown
}

export function loginCredentialsList(): Promise<LoginCredentialsRecord[]> {
  return invoke<LoginCredentialsRecord[]>('login_credentials_list', {})
}

export function loginCredentialsFindById(id: string): Promise<LoginCredentialsRecord | null> {
  return invoke<LoginCredentialsRecord | null>('login_credentials_find_by_id', { id })
}

/** The record carries ciphertext only; still, never log it. */
export function loginCredentialsAdd(loginCredentialsDto: Record<string, unknown>): Promise<void> {
  return invoke<void>('login_credentials_add', { loginCredentialsDto })
}

export function loginCredentialsUpd(id: string, loginCredentialsDto: Record<string, unknown>): Promise<void> {
  return invoke<void>('login_credentials_upd', { id, loginCredentialsDto })
}

export function loginCredentialsDel(id: string): Promise<void> {
  return invoke<void>('login_credentials_del', { id })
}
