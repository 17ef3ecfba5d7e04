import { registerFooterPanel } from '../footer-panels'
import DockerInfoPage from '../docker-info-page.vue'

// "打开终端" types the command into the terminal without a line end; the user runs it.
registerFooterPanel('dockerInfo', {
  component: DockerInfoPage,
  bind: (ctx) => ({ channelId: ctx.channelId, active: ctx.active, onExecute: (text: string) => ctx.execute(text) }),
})
