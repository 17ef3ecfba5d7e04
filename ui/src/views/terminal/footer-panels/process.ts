import { registerFooterPanel } from '../footer-panels'
import ProcessManager from '../process-manager/index.vue'

registerFooterPanel('process', {
  component: ProcessManager,
  bind: (ctx) => ({ channelId: ctx.channelId, active: ctx.active }),
})
