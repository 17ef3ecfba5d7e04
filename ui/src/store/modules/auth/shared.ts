import { localStg } from '@/utils/storage'

export interface UserInfo {
  userId: string
  userName: string
  userRole: string
  email?: string
}

/** The token of the temporary user, who is signed in without an account: a build setting shared with the back end. */
export const TEMP_USER_TOKEN = __TEMP_USER_TOKEN__

export const TOKEN_EXPIRE_SECONDS = 31104000
export const REFRESH_TOKEN_EXPIRE_SECONDS = 217728000

export function defaultUserInfo(): UserInfo {
  return { userId: '', userName: '', userRole: 'user' }
}

export function getToken(): string {
  return localStg.get<string>('token') ?? ''
}

export function getUserInfo(): UserInfo {
  return localStg.get<UserInfo>('userInfo') ?? defaultUserInfo()
}

export function clearAuthStorage(): void {
  localStg.remove('token')
  localStg.remove('refreshToken')
  localStg.remove('userInfo')
}
