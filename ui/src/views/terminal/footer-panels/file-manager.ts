import FileManager from '../file-manager/index.vue'
import { registerFooterPanel } from '../footer-panels'

registerFooterPanel('fileManager', {
  component: FileManager,
  bind: (ctx) => ({
    channelId: ctx.channelId,
    sessionId: ctx.sessionId,
    fileManagerInfo: ctx.fileManagerInfo,
    initDto: ctx.sshParam,
    hiddenFile: ctx.hiddenFile,
    view: ctx.view,
    onChangeHiddenFile: ctx.changeHiddenFile,
  }),
})
