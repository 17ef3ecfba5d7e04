import { createLocalStorage } from './local'

export type LocalStorageKey =
  | 'token'
  | 'refreshToken'
  | 'userInfo'
  | 'multiTabRoutes'
  | 'split-screen-state'
  | 'themeColor'
  | 'themeSettings'
  | 'updateLaterVersion'
  | 'lang'

/** The only way to the webview's local storage. */
export const localStg = createLocalStorage<LocalStorageKey>(() => window.localStorage, __LOCAL_STORAGE_PASSPHRASE__)

export { createLocalStorage, DEFAULT_EXPIRE_SECONDS } from './local'
export type { LocalStorageWrapper } from './local'
