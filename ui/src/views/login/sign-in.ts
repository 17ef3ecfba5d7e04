import { reactive } from 'vue'
import { createPausableInterval } from '@/utils/pausable-interval'
import { LoginCodeType, type CloudCallOptions, type EmailLoginDto, type Ticket } from '@/service/cloud'

export const POLL_INTERVAL_MS = 1000
/** The length of an e-mailed code: its last character starts the sign-in. */
export const CODE_LENGTH = 6

export interface SignInTokens {
  token: string
  refreshToken: string
}

/** What the page needs of the cloud calls and of the auth store. */
export interface SignInDeps {
  getTicket(options: CloudCallOptions): Promise<Ticket>
  wechatLogin(scene: string, options: CloudCallOptions): Promise<string | null>
  sendLoginCode(email: string, type: LoginCodeType, options: CloudCallOptions): Promise<void>
  emailLogin(dto: EmailLoginDto, options: CloudCallOptions): Promise<string>
  afterLogin(tokens: SignInTokens): Promise<void>
  success(text: string): void
  tempUserToken: string
}

export interface SignInState {
  emailMode: boolean
  sendingCode: boolean
  loggingIn: boolean
  ticket: string | null
  scene: string | null
  loginForm: EmailLoginDto
}

/**
 * The sign-in page's state and steps, apart from its view. One instance per visit: `dispose` when
 * the page goes, after which no reply of a call still under way navigates, shows a message or
 * restarts the poll. What is typed into the e-mail and code fields is never logged.
 */
export function createSignIn(deps: SignInDeps) {
  const state = reactive<SignInState>({
    emailMode: false,
    sendingCode: false,
    loggingIn: false,
    ticket: null,
    scene: null,
    loginForm: { email: '', code: '' },
  })
  const visit = new AbortController()
  const options: CloudCallOptions = { signal: visit.signal }
  const left = () => visit.signal.aborted
  // set while a token is with the auth store, so nothing restarts the poll behind it
  let handingOver = false
  const pollTimer = createPausableInterval(() => void poll(), POLL_INTERVAL_MS)

  async function handOver(token: string) {
    if (left()) return
    handingOver = true
    pollTimer.pause()
    try {
      await deps.afterLogin({ token, refreshToken: '' })
    } catch (e) {
      // the auth store has shown why; the page stays for another try
      console.error('signing in failed:', e)
      handingOver = false
    }
  }

  /** Asks for the QR ticket; a failure leaves the spinner (the wrapper showed why). */
  async function start() {
    let ticket: Ticket
    try {
      ticket = await deps.getTicket(options)
    } catch {
      return
    }
    if (left() || !ticket) return
    state.ticket = ticket.ticket
    state.scene = ticket.scene
    if (!state.emailMode && !handingOver) pollTimer.resume()
  }

  async function poll() {
    const scene = state.scene
    if (!scene) return
    pollTimer.pause()
    let token: string | null
    try {
      token = await deps.wechatLogin(scene, options)
    } catch {
      // the wrapper showed why; polling ends here
      pollTimer.stop()
      return
    }
    if (left()) return
    if (token) {
      deps.success('登录跳转中！')
      await handOver(token)
    } else if (!state.emailMode && !handingOver) {
      pollTimer.resume()
    }
  }

  function showEmail() {
    state.emailMode = true
    pollTimer.pause()
  }

  function showWechat() {
    state.emailMode = false
    if (!handingOver) pollTimer.resume()
  }

  /** Only the button sends a code. */
  async function sendCode() {
    state.sendingCode = true
    try {
      await deps.sendLoginCode(state.loginForm.email, LoginCodeType.SignIn, options)
      if (!left()) deps.success('发送成功，请去邮箱查收！')
    } catch {
      // the wrapper showed why
    } finally {
      state.sendingCode = false
    }
  }

  /** Every input of the code field; the sixth character signs in, there is no button for it. */
  async function onCodeInput(code: string) {
    state.loginForm.code = code
    if (code.length !== CODE_LENGTH) return
    state.loggingIn = true
    try {
      const token = await deps.emailLogin({ email: state.loginForm.email, code }, options)
      if (token && !left()) {
        pollTimer.pause()
        await handOver(token)
      }
    } catch {
      // the wrapper showed why; the form stays for a corrected code
    } finally {
      state.loggingIn = false
    }
  }

  function enterAsTemporaryUser() {
    pollTimer.pause()
    return handOver(deps.tempUserToken)
  }

  function dispose() {
    visit.abort()
    pollTimer.stop()
  }

  return { state, pollTimer, start, showEmail, showWechat, sendCode, onCodeInput, enterAsTemporaryUser, dispose }
}

export type SignIn = ReturnType<typeof createSignIn>
