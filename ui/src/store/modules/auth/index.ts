import { defineStore } from 'pinia'
import { nextTick } from 'vue'
import { fetchUserInfo, type AccountUserInfo } from '@/service/auth'
import { localStg } from '@/utils/storage'
import { useRouterPush } from '@/composables/router-push'
import { useRouteStore } from '../route'
import { useTabStore } from '../tab'
import {
  clearAuthStorage,
  getToken,
  getUserInfo,
  REFRESH_TOKEN_EXPIRE_SECONDS,
  TEMP_USER_TOKEN,
  TOKEN_EXPIRE_SECONDS,
  type UserInfo,
} from './shared'

export type { UserInfo } from './shared'
export { TEMP_USER_TOKEN, getToken, getUserInfo, clearAuthStorage } from './shared'

function userFromAccount(reply: AccountUserInfo): Partial<UserInfo> {
  const info: Partial<UserInfo> = {
    userId: 'Norvik',
    userName: reply?.nickname ?? '',
    userRole: Array.isArray(reply?.roles) && reply.roles.length ? String(reply.roles[0]) : 'user',
  }
  if (typeof reply?.email === 'string') info.email = reply.email
  return info
}

export const useAuthStore = defineStore('auth-store', {
  state: () => ({
    userInfo: getUserInfo(),
    token: getToken(),
  }),
  getters: {
    isLogin: (state) => Boolean(state.token),
  },
  actions: {
    async handleActionAfterLogin(tokens: { token: string; refreshToken: string }) {
      const { toLoginRedirect } = useRouterPush(false)
      if (await this.loginByToken(tokens)) {
        const routeStore = useRouteStore()
        await this.initAuthRoute()
        await toLoginRedirect()
        if (routeStore.isInitAuthRoute) {
          window.$notification?.success({
            title: '登录成功!',
            content: `欢迎回来，${this.userInfo.userName}!`,
            duration: 3000,
          })
        }
      } else {
        await this.resetAuthStore()
      }
    },
    /** Stores both tokens first; a failing user-information call leaves them stored. */
    async loginByToken({ token, refreshToken }: { token: string; refreshToken: string }): Promise<boolean> {
      localStg.set('token', token, TOKEN_EXPIRE_SECONDS)
      localStg.set('refreshToken', refreshToken, REFRESH_TOKEN_EXPIRE_SECONDS)
      let info: UserInfo
      if (token === TEMP_USER_TOKEN) {
        info = { userId: 'Norvik', userName: '临时用户', userRole: 'temporary' }
      } else {
        let reply: AccountUserInfo
        try {
          reply = await fetchUserInfo(token)
        } catch (e) {
          window.$message?.error(String(e))
          throw e
        }
        info = { ...userFromAccount(reply) } as UserInfo
      }
      localStg.set('userInfo', info, TOKEN_EXPIRE_SECONDS)
      this.userInfo = info
      this.token = token
      return true
    },
    /** Installs the module routes once, after refreshing the signed-in user's record. */
    async initAuthRoute() {
      const routeStore = useRouteStore()
      if (routeStore.isInitAuthRoute) return
      if (this.token) {
        try {
          await this.refreshUserInfo()
        } catch (e) {
          console.error('Failed to refresh user info', e)
        }
      }
      routeStore.initStaticRoute()
    },
    async resetAuthStore() {
      const { toLogin } = useRouterPush(false)
      clearAuthStorage()
      this.$reset()
      await toLogin('pwd-login', '/')
      await nextTick()
      useTabStore().resetTabStore()
      useRouteStore().resetRouteStore()
    },
    updateUserInfo(fields: Partial<UserInfo>) {
      this.userInfo = { ...this.userInfo, ...fields }
      localStg.set('userInfo', this.userInfo, TOKEN_EXPIRE_SECONDS)
    },
    async refreshUserInfo() {
      if (this.token === TEMP_USER_TOKEN) return
      const reply = await fetchUserInfo(this.token)
      this.updateUserInfo(userFromAccount(reply))
    },
  },
})
