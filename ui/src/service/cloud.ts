import { invoke } from '@/shell'
import { errorMessage } from '@/utils/shown'

/**
 * Calls of the maker's cloud service (through the back end). A failing call shows the back end's
 * error text as an error message and then fails with it. A caller that has gone away (its page was
 * left) passes an aborted signal: the failure then shows nothing.
 */
export interface CloudCallOptions {
  signal?: AbortSignal
}

export async function cloudCall<T>(cmd: string, args: Record<string, unknown> = {}, options: CloudCallOptions = {}): Promise<T> {
  try {
    return await invoke<T>(cmd, args)
  } catch (e) {
    if (!options.signal?.aborted) window.$message?.error(errorMessage(e))
    throw e
  }
}

/** The QR sign-in ticket; the page uses `ticket` and `scene`. */
export interface Ticket {
  ticket: string
  url: string
  scene: string
  expire_seconds: number
}

export interface EmailLoginDto {
  email: string
  code: string
}

/** What a code sent by e-mail is for. */
export enum LoginCodeType {
  SignIn = 0,
  NewEmail = 1,
  CurrentEmail = 2,
  BindEmail = 3,
}

export function serverGetTicket(options?: CloudCallOptions): Promise<Ticket> {
  return cloudCall<Ticket>('server_getTicket', {}, options)
}

/** The account token once the QR code was scanned and confirmed, null before. */
export function serverWechatLogin(scene: string, options?: CloudCallOptions): Promise<string | null> {
  return cloudCall<string | null>('server_wechatLogin', { scene }, options)
}

export function serverSendLoginCode(email: string, type: LoginCodeType, options?: CloudCallOptions): Promise<void> {
  return cloudCall<void>('server_sendLoginCode', { email, type }, options)
}

/** The account token. */
export function serverEmailLogin(emailLoginDto: EmailLoginDto, options?: CloudCallOptions): Promise<string> {
  return cloudCall<string>('server_emailLogin', { emailLoginDto }, options)
}

export interface ChangeEmailDto {
  email: string
  code: string
  curEmailCode: string
}

export function serverChangeNickname(nickname: string, token: string): Promise<void> {
  return cloudCall<void>('server_change_nickname', { nickname, token })
}

export function serverChangeEmail(changeEmailDto: ChangeEmailDto, token: string): Promise<void> {
  return cloudCall<void>('server_changeEmail', { changeEmailDto, token })
}

export function serverBindEmail(bindEmailDto: EmailLoginDto, token: string): Promise<void> {
  return cloudCall<void>('server_bindEmail', { bindEmailDto, token })
}

/** Local only: deletes the user's data, restores the default settings and closes every terminal. */
export function serverLogout(): Promise<void> {
  return cloudCall<void>('server_logout')
}

/** The AI answer and the account's counts. */
export interface AiData {
  maxCount: number | null
  curCount: number | null
  data: string | null
}

export function serverAiCmd(token: string, question: string): Promise<AiData | null> {
  return cloudCall<AiData | null>('server_ai_cmd', { token, question })
}

export function serverAiTranslation(token: string, question: string): Promise<AiData | null> {
  return cloudCall<AiData | null>('server_ai_translation', { token, question })
}

// The synchronisation key, for the synchronisation settings.
export function saveSyncKey(key: string): Promise<void> {
  return cloudCall<void>('server_saveSyncKey', { key })
}

export function existSyncKey(): Promise<boolean> {
  return cloudCall<boolean>('server_existSyncKey')
}

export function getSyncKey(): Promise<string | null> {
  return cloudCall<string | null>('server_getSyncKey')
}
