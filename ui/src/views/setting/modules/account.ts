import { reactive } from 'vue'
import { LoginCodeType, type ChangeEmailDto, type EmailLoginDto } from '@/service/cloud'

export const ROLE_LABELS: Record<string, string> = {
  super: '超级管理员',
  admin: '管理员',
  user: '用户',
  temporary: '临时用户',
}

/** The role's label; a role of another name shows as it is, none as the temporary user. */
export function roleLabel(role: string | undefined | null): string {
  if (!role) return '临时用户'
  return ROLE_LABELS[role] ?? role
}

export const NAME_MAX_LENGTH = 15

export interface AccountUser {
  userName: string
  userRole: string
  email?: string
}

/** What the account block needs of the cloud calls and of the auth store. */
export interface AccountDeps {
  user(): AccountUser
  token(): string
  changeNickname(nickname: string, token: string): Promise<void>
  sendLoginCode(email: string, type: LoginCodeType): Promise<void>
  changeEmail(dto: ChangeEmailDto, token: string): Promise<void>
  bindEmail(dto: EmailLoginDto, token: string): Promise<void>
  logout(): Promise<void>
  updateUserInfo(fields: Partial<AccountUser>): void
  resetTabs(): void
  resetAuth(): Promise<void>
  error(text: string): void
}

export interface EmailForm {
  email?: string
  code?: string
  curEmailCode?: string
}

/** Whether anyone's information is there at all: a token may outlive it (a failed look-up at sign-in). */
export function hasUserInfo(user: { userId?: string } | null | undefined): boolean {
  return Boolean(user?.userId)
}

export function isTemporary(user: AccountUser): boolean {
  return !user.userRole || user.userRole === 'temporary'
}

export function emailTitle(user: AccountUser): string {
  return user.email ? `邮箱(${user.email})` : '邮箱(未绑定)'
}

/** The account block's state and steps, apart from its view. */
export function createAccount(deps: AccountDeps) {
  const state = reactive({
    editingName: false,
    nameInput: '',
    emailForm: {} as EmailForm,
    changeEmailVisible: false,
    bindEmailVisible: false,
    loggingOut: false,
  })

  function startRename() {
    if (isTemporary(deps.user())) return
    state.nameInput = deps.user().userName
    state.editingName = true
  }

  /** Leaving the input or Enter: a changed, non-empty name is stored; anything else is dropped. */
  async function finishRename() {
    if (!state.editingName) return
    state.editingName = false
    const name = state.nameInput.trim()
    state.nameInput = ''
    if (!name || name === deps.user().userName) return
    try {
      await deps.changeNickname(name, deps.token())
      deps.updateUserInfo({ userName: name })
    } catch {
      // the wrapper showed why
    }
  }

  /** The code for the new address (type 1, change) or for the address to bind (type 3). */
  async function sendNewAddressCode(type: LoginCodeType.NewEmail | LoginCodeType.BindEmail) {
    const email = state.emailForm.email
    if (type === LoginCodeType.NewEmail && email === deps.user().email) {
      deps.error('新邮箱不能与当前邮箱相同')
      return
    }
    try {
      // an unset field stays unset, so the channel names the missing argument
      await deps.sendLoginCode(email as string, type)
    } catch {
      // the wrapper showed why
    }
  }

  async function sendCurrentAddressCode() {
    try {
      await deps.sendLoginCode(deps.user().email as string, LoginCodeType.CurrentEmail)
    } catch {
      // the wrapper showed why
    }
  }

  async function confirmEmail(kind: 'change' | 'bind') {
    state.changeEmailVisible = false
    state.bindEmailVisible = false
    const form = { ...state.emailForm }
    try {
      if (kind === 'change') await deps.changeEmail(form as ChangeEmailDto, deps.token())
      else await deps.bindEmail({ email: form.email, code: form.code } as EmailLoginDto, deps.token())
      deps.updateUserInfo({ email: form.email })
      state.emailForm = {}
    } catch (e) {
      deps.error(`绑定邮箱失败${e instanceof Error ? e.message : String(e)}`)
    }
  }

  /** After the confirmation dialog. A failure keeps the data and the sign-in, and frees the button. */
  async function logout() {
    state.loggingOut = true
    try {
      await deps.logout()
      deps.resetTabs()
      await deps.resetAuth()
    } catch {
      // the wrapper showed why
    } finally {
      state.loggingOut = false
    }
  }

  return { state, startRename, finishRename, sendNewAddressCode, sendCurrentAddressCode, confirmEmail, logout }
}
