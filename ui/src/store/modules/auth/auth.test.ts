import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { localStg } from '@/utils/storage'
import { setShellInfo, setTransport } from '@/shell'
import type { ShellMessage } from '@/shell'
import { router } from '@/router/instance'
import { setStoreRouter } from '@/store/router'
import { useAuthStore, TEMP_USER_TOKEN } from '.'

let calls: ShellMessage[] = []
function answer(reply: (m: ShellMessage) => unknown) {
  calls = []
  setTransport({
    post: async (m) => {
      calls.push(m)
      return reply(m)
    },
  })
}

beforeEach(() => {
  window.localStorage.clear()
  setActivePinia(createPinia())
  setStoreRouter(router)
  setShellInfo({ label: 'Norvik' })
  window.$message = { error: vi.fn() } as never
})

describe('loginByToken', () => {
  it('enters the temporary user without any call', async () => {
    answer(() => ({ ok: false, error: 'no call expected' }))
    const auth = useAuthStore()
    await expect(auth.loginByToken({ token: TEMP_USER_TOKEN, refreshToken: '' })).resolves.toBe(true)
    expect(calls).toEqual([])
    expect(localStg.get('token')).toBe(TEMP_USER_TOKEN)
    expect(localStg.get('refreshToken')).toBe('')
    expect(localStg.get('userInfo')).toEqual({ userId: 'Norvik', userName: '临时用户', userRole: 'temporary' })
    expect(auth.isLogin).toBe(true)
  })

  it.each([
    ['roles and e-mail', { nickname: 'ann', email: 'a@b.c', roles: ['admin', 'user'] }, { userId: 'Norvik', userName: 'ann', userRole: 'admin', email: 'a@b.c' }],
    ['no roles and no e-mail', { nickname: 'bo', email: null, roles: [] }, { userId: 'Norvik', userName: 'bo', userRole: 'user' }],
  ])('builds the user from the account with %s', async (_, reply, user) => {
    answer(() => ({ ok: true, value: reply }))
    const auth = useAuthStore()
    await auth.loginByToken({ token: 'tok', refreshToken: '' })
    expect(calls).toEqual([{ cmd: 'server_getUserInfo', args: '{"token":"tok"}' }])
    expect(auth.userInfo).toEqual(user)
    expect(localStg.get('userInfo')).toEqual(user)
  })

  it('keeps the stored tokens and the store when the account call fails', async () => {
    answer(() => ({ ok: false, error: '网络错误' }))
    const auth = useAuthStore()
    await expect(auth.loginByToken({ token: 'tok', refreshToken: 'r' })).rejects.toBe('网络错误')
    expect(window.$message!.error).toHaveBeenCalledWith('网络错误')
    expect([localStg.get('token'), localStg.get('refreshToken'), localStg.get('userInfo')]).toEqual(['tok', 'r', null])
    expect([auth.token, auth.userInfo.userName, auth.isLogin]).toEqual(['', '', false])
  })
})

describe('resetAuthStore', () => {
  it('forgets the sign-in and the tabs but keeps the other preferences', async () => {
    answer(() => ({ ok: true }))
    const auth = useAuthStore()
    await auth.loginByToken({ token: TEMP_USER_TOKEN, refreshToken: '' })
    localStg.set('multiTabRoutes', [{ name: 'setting', fullPath: '/setting', meta: {} }])
    const kept = ['themeColor', 'themeSettings', 'split-screen-state', 'updateLaterVersion'] as const
    for (const key of kept) localStg.set(key, `value of ${key}`)
    const push = vi.spyOn(router, 'push').mockResolvedValue(undefined)

    await auth.resetAuthStore()

    expect(push).toHaveBeenCalledWith({ name: 'login', params: { module: 'pwd-login' }, query: { redirect: '/' } })
    expect([localStg.get('token'), localStg.get('refreshToken'), localStg.get('userInfo')]).toEqual([null, null, null])
    expect(localStg.get('multiTabRoutes')).toEqual([])
    for (const key of kept) expect(localStg.get(key)).toBe(`value of ${key}`)
    expect([auth.token, auth.userInfo]).toEqual(['', { userId: '', userName: '', userRole: 'user' }])
  })
})
