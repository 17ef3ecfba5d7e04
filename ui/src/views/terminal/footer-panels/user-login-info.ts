import { registerFooterPanel } from '../footer-panels'
import UserLoginInfo from '../user-login-info/index.vue'

registerFooterPanel('userLoginInfo', {
  component: UserLoginInfo,
  bind: (ctx) => ({ channelId: ctx.channelId, active: ctx.active }),
})
