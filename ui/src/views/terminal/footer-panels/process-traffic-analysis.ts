import { registerFooterPanel } from '../footer-panels'
import ProcessTrafficAnalysis from '../process-traffic-analysis/index.vue'

registerFooterPanel('processTrafficAnalysis', {
  component: ProcessTrafficAnalysis,
  bind: (ctx) => ({ channelId: ctx.channelId, active: ctx.active }),
})
