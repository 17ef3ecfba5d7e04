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
