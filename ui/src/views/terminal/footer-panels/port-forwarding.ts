import { registerFooterPanel } from '../footer-panels'
import PortForwarding from '../port-forwarding/index.vue'

registerFooterPanel('portForwarding', {
  component: PortForwarding,
  bind: (ctx) => ({ sessionId: ctx.sessionId, channelId: ctx.channelId }),
})
