import { invoke } from '@/shell'

/** The account service's user record, as `server_getUserInfo` gives it. */
export interface AccountUserInfo {
  nickname: string
  email: string | null
  avatar?: string
  roles: string[]
}

export function fetchUserInfo(token: string): Promise<AccountUserInfo> {
  return invoke<AccountUserInfo>('server_getUserInfo', { token })
}
