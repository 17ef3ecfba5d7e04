import { AuthType } from '@/service/session'

/** A login credential as the dialog edits it; the secrets are ciphertext only. */
export interface CredentialsRecord {
  id?: string
  name: string | null
  username: string | null
  authType: AuthType.PWD | AuthType.PUBLIC_KEY
  pwd: string | null
  privateKey?: string | null
  interactive: boolean
}

export function newCredentials(): CredentialsRecord {
  return { name: null, username: null, pwd: null, authType: AuthType.PWD, interactive: false }
}

/** The dialog's record from a `login_credentials_find_by_id` reply. */
export function credentialsFromReply(reply: unknown): CredentialsRecord {
  const r = (reply && typeof reply === 'object' ? reply : {}) as Record<string, unknown>
  const text = (v: unknown) => (typeof v === 'string' ? v : null)
  const record: CredentialsRecord = {
    name: text(r.name),
    username: text(r.username),
    authType: r.authType === AuthType.PUBLIC_KEY ? AuthType.PUBLIC_KEY : AuthType.PWD,
    pwd: text(r.pwd),
    interactive: r.interactive === true,
  }
  if (typeof r.id === 'string') record.id = r.id
  if (typeof r.privateKey === 'string') record.privateKey = r.privateKey
  return record
}

const blank = (v: unknown) => typeof v !== 'string' || v.trim() === ''

export function credentialsFieldErrors(c: CredentialsRecord): Partial<Record<'name' | 'username', string>> {
  const errors: Partial<Record<'name' | 'username', string>> = {}
  if (blank(c.name)) errors.name = '请输入凭证名称'
  if (blank(c.username)) errors.username = '请输入用户名'
  return errors
}

/** What `login_credentials_add`/`_upd` receive as `loginCredentialsDto`: the six stored fields. */
export function credentialsDto(c: CredentialsRecord): Record<string, unknown> {
  const dto: Record<string, unknown> = {
    name: c.name,
    username: c.username,
    authType: c.authType,
    pwd: c.pwd,
    interactive: c.interactive,
  }
  if (c.privateKey) dto.privateKey = c.privateKey
  return dto
}

export function credentialOptions(list: unknown): { label: string; value: string }[] {
  if (!Array.isArray(list)) return []
  return list
    .filter((c): c is { id: string; name?: unknown } => !!c && typeof c === 'object' && typeof c.id === 'string')
    .map((c) => ({ label: typeof c.name === 'string' ? c.name : c.id, value: c.id }))
}

/**
 * The form's chosen credential after one was deleted. Only the deleted one is cleared: clearing
 * another choice would silently save the session with no credential at all.
 */
export function choiceAfterDelete(chosen: string | null | undefined, deleted: string): string | null | undefined {
  return chosen === deleted ? null : chosen
}
