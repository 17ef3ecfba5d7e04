import { defineStore } from 'pinia'
import { nextTick } from 'vue'

/** The latest state of one file transfer, by file id. */
export interface TransferEntry {
  fileId?: string
  state: string
  fileName: string
  progress: number
  speed?: number | null
  saveDir?: string | null
  [key: string]: unknown
}

export interface DataSyncInfo {
  type: string | null
  msg: string | null
}

export const SCROLL_EL_ID = '__SCROLL_EL_ID__'

export const useAppStore = defineStore('app-store', {
  state: () => ({
    scrollElId: SCROLL_EL_ID,
    contentFull: false,
    disableMainXScroll: false,
    reloadFlag: true,
    siderCollapse: true,
    activeShortcutPlane: false,
    mixSiderFixed: false,
    copyInfo: null as unknown,
    fileTransferInfo: {} as Record<string, TransferEntry>,
    dataSyncInfo: { type: null, msg: null } as DataSyncInfo,
  }),
  actions: {
    getScrollConfig() {
      const el = document.querySelector(`#${this.scrollElId}`)
      return { scrollEl: el, scrollLeft: el?.scrollLeft ?? 0, scrollTop: el?.scrollTop ?? 0 }
    },
    /** Re-creates the current page by taking it out of the tree for one tick. */
    async reloadPage(delay = 0) {
      this.reloadFlag = false
      await nextTick()
      if (delay) {
        setTimeout(() => {
          this.reloadFlag = true
        }, delay)
      } else {
        this.reloadFlag = true
      }
      setTimeout(() => {
        document.documentElement.scrollTo({ left: 0, top: 0 })
      }, 100)
    },
    openActiveShortcutPlane() {
      this.activeShortcutPlane = true
    },
    closeActiveShortcutPlane() {
      this.activeShortcutPlane = false
    },
    setSiderCollapse(collapse: boolean) {
      this.siderCollapse = collapse
    },
    toggleSiderCollapse() {
      this.siderCollapse = !this.siderCollapse
    },
    setMixSiderIsFixed(fixed: boolean) {
      this.mixSiderFixed = fixed
    },
    toggleMixSiderFixed() {
      this.mixSiderFixed = !this.mixSiderFixed
    },
    setDisableMainXScroll(disable: boolean) {
      this.disableMainXScroll = disable
    },
    setContentFull(full: boolean) {
      this.contentFull = full
    },
    getCopyInfo() {
      return this.copyInfo
    },
    setCopyInfo(info: unknown) {
      this.copyInfo = info
    },
    getDataSyncInfo() {
      return this.dataSyncInfo
    },
    setDataSyncInfo(type: string | null, msg: string | null) {
      this.dataSyncInfo = { type, msg }
    },
  },
})
