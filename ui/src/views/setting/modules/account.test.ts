import { describe, expect, it, vi } from 'vitest'
import { LoginCodeType } from '@/service/cloud'
import { createAccount, emailTitle, isTemporary, roleLabel, type AccountDeps, type AccountUser } from './account'

function fakeDeps(user: AccountUser, overrides: Partial<AccountDeps> = {}) {
  const deps = {
    user: () => user,
    token: () => 'tk',
    changeNickname: vi.fn(async () => {}),
    sendLoginCode: vi.fn(async () => {}),
    changeEmail: vi.fn(async () => {}),
    bindEmail: vi.fn(async () => {}),
    logout: vi.fn(async () => {}),
    updateUserInfo: vi.fn((fields: Partial<AccountUser>) => Object.assign(user, fields)),
    resetTabs: vi.fn(),
    resetAuth: vi.fn(async () => {}),
    error: vi.fn(),
    ...overrides,
  }
  return deps
}

describe('account block', () => {
  it('labels roles, and shows an unknown one as it is', () => {
    expect(['super', 'admin', 'user', 'temporary', 'ops', ''].map(roleLabel)).toEqual([
      '超级管理员', '管理员', '用户', '临时用户', 'ops', '临时用户',
    ])
    expect(emailTitle({ userName: 'a', userRole: 'user' })).toBe('邮箱(未绑定)')
    expect(emailTitle({ userName: 'a', userRole: 'user', email: 'a@b.cn' })).toBe('邮箱(a@b.cn)')
    expect(isTemporary({ userName: '临时用户', userRole: 'temporary' })).toBe(true)
  })

  it.each([
    ['  新名字 ', '新名字', 1],
    ['旧名', null, 0],
    ['   ', null, 0],
  ])('renames with %j', async (typed, stored, calls) => {
    const user = { userName: '旧名', userRole: 'user' }
    const deps = fakeDeps(user)
    const account = createAccount(deps)
    account.startRename()
    account.state.nameInput = typed
    await account.finishRename()
    expect(deps.changeNickname).toHaveBeenCalledTimes(calls)
    if (stored) expect(deps.changeNickname).toHaveBeenCalledWith(stored, 'tk')
    expect(user.userName).toBe(stored ?? '旧名')
    expect(account.state.editingName).toBe(false)
  })

  it('never renames the temporary user', async () => {
    const deps = fakeDeps({ userName: '临时用户', userRole: 'temporary' })
    const account = createAccount(deps)
    account.startRename()
    expect(account.state.editingName).toBe(false)
  })

  it('sends each code with its type, and refuses the same address', async () => {
    const user = { userName: 'a', userRole: 'user', email: 'old@x.cn' }
    const deps = fakeDeps(user)
    const account = createAccount(deps)
    account.state.emailForm.email = 'old@x.cn'
    await account.sendNewAddressCode(LoginCodeType.NewEmail)
    expect(deps.error).toHaveBeenCalledWith('新邮箱不能与当前邮箱相同')
    expect(deps.sendLoginCode).not.toHaveBeenCalled()
    account.state.emailForm.email = 'new@x.cn'
    await account.sendNewAddressCode(LoginCodeType.NewEmail)
    await account.sendCurrentAddressCode()
    await account.sendNewAddressCode(LoginCodeType.BindEmail)
    expect(deps.sendLoginCode.mock.calls).toEqual([
      ['new@x.cn', 1],
      ['old@x.cn', 2],
      ['new@x.cn', 3],
    ])
  })

  it('changes the address, and keeps the form when it fails', async () => {
    const user = { userName: 'a', userRole: 'user', email: 'old@x.cn' }
    const failing = vi.fn(async () => {
      throw new Error('验证码错误')
    })
    const deps = fakeDeps(user, { changeEmail: failing })
    const account = createAccount(deps)
    account.state.emailForm = { email: 'n@x.cn', code: '1', curEmailCode: '2' }
    await account.confirmEmail('change')
    expect(failing).toHaveBeenCalledWith({ email: 'n@x.cn', code: '1', curEmailCode: '2' }, 'tk')
    expect(deps.error).toHaveBeenCalledWith('绑定邮箱失败验证码错误')
    expect(account.state.emailForm).toEqual({ email: 'n@x.cn', code: '1', curEmailCode: '2' })
    expect(user.email).toBe('old@x.cn')

    const ok = fakeDeps(user)
    const second = createAccount(ok)
    second.state.emailForm = { email: 'n@x.cn', code: '1', curEmailCode: '2' }
    await second.confirmEmail('bind')
    expect(ok.bindEmail).toHaveBeenCalledWith({ email: 'n@x.cn', code: '1' }, 'tk')
    expect(user.email).toBe('n@x.cn')
    expect(second.state.emailForm).toEqual({})
  })

  it('signs out, and frees the button when signing out fails', async () => {
    const deps = fakeDeps({ userName: 'a', userRole: 'user' })
    const account = createAccount(deps)
    await account.logout()
    expect(deps.resetTabs).toHaveBeenCalled()
    expect(deps.resetAuth).toHaveBeenCalled()
    expect(account.state.loggingOut).toBe(false)

    const failing = fakeDeps({ userName: 'a', userRole: 'user' }, { logout: vi.fn(async () => Promise.reject(new Error('busy'))) })
    const second = createAccount(failing)
    const pending = second.logout()
    expect(second.state.loggingOut).toBe(true)
    await pending
    expect(second.state.loggingOut).toBe(false)
    expect(failing.resetAuth).not.toHaveBeenCalled()
  })
})
