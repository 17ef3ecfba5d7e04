import { invoke } from '@/shell'

export const loginCredentialsList = () => invoke<unknown>('login_credentials_list', {})
export const loginCredentialsFindById = (id: string) => invoke<unknown>('login_credentials_find_by_id', { id })
/** The record carries ciphertext only; still, never log it. */
export const loginCredentialsAdd = (loginCredentialsDto: Record<string, unknown>) =>
  invoke<void>('login_credentials_add', { loginCredentialsDto })
export const loginCredentialsUpd = (id: string, loginCredentialsDto: Record<string, unknown>) =>
  invoke<void>('login_credentials_upd', { id, loginCredentialsDto })
export const loginCredentialsDel = (id: string) => invoke<void>('login_credentials_del', { id })
