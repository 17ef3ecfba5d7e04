import { registerFooterPanel } from '../footer-panels'
import EmbedIndex from '../embed-index.vue'

registerFooterPanel('shortcutCmd', {
  component: EmbedIndex,
  bind: (ctx) => ({ onExecute: ctx.execute }),
})
